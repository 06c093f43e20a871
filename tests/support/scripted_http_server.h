#pragma once
// A loopback HTTP peer that plays a script on each connection it accepts:
// read the request, send bytes (at once or byte by byte), pause, close, or
// hold the connection without answering. It records what it received. Every
// wait inside is bounded and Stop() (also run by the destructor) joins all of
// its threads.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zrtest {

struct HttpStep {
  enum Kind { kReadRequest, kSend, kSendBytewise, kPause, kClose, kHold, kEndless };
  Kind kind;
  std::string data;
  int ms = 0;

  // Reads one request: its head and the body its Content-Length announces.
  static HttpStep ReadRequest() { return {kReadRequest, {}, 0}; }
  static HttpStep Send(std::string bytes) { return {kSend, std::move(bytes), 0}; }
  // One byte per send, `gap_ms` apart.
  static HttpStep SendBytewise(std::string bytes, int gap_ms) {
    return {kSendBytewise, std::move(bytes), gap_ms};
  }
  static HttpStep Pause(int ms) { return {kPause, {}, ms}; }
  // Ends the sending side (the client reads end of stream) and waits, at most
  // a few seconds, for the client to close.
  static HttpStep Close() { return {kClose, {}, 0}; }
  // Keeps the connection open without answering until the client closes it
  // or the server stops.
  static HttpStep Hold() { return {kHold, {}, 0}; }
  // Sends `chunk` over and over, `gap_ms` apart, until the client closes or
  // the server stops.
  static HttpStep Endless(std::string chunk, int gap_ms) { return {kEndless, std::move(chunk), gap_ms}; }
};
using HttpScript = std::vector<HttpStep>;

// "HTTP/1.1 <status> OK" with a Content-Length line (unless `length` is
// "none"; any other text is sent as the length as it stands).
std::string HttpReply(int status, const std::string& body, const std::string& length = "");
// A 200 head with "Transfer-Encoding: chunked" and each of `chunks` as one
// chunk, then the last chunk (unless `last` is false).
std::string HttpChunkedReply(const std::vector<std::string>& chunks, bool last = true);

class ScriptedHttpServer {
public:
  explicit ScriptedHttpServer(HttpScript script);
  // The script for the connection with that index (0, 1, ...).
  explicit ScriptedHttpServer(std::function<HttpScript(int)> scripts);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  bool ok() const { return listener_ >= 0; }
  uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/onvif/device_service") const;
  void Stop();

  int connections() const;
  // Requests received, one text per connection, in accept order.
  std::vector<std::string> received() const;
  // Connections on which the client was seen closing.
  int closed_by_client() const;
  bool WaitForConnections(int count, int timeout_ms) const;
  bool WaitForClientCloses(int count, int timeout_ms) const;

private:
  struct Connection {
    int fd = -1;
    std::string received;
    bool client_closed = false;
    std::thread worker;
  };
  void AcceptLoop();
  void Play(Connection* c, const HttpScript& script);
  // Waits until readable, stop, or the deadline: >0 readable, 0 not.
  int WaitReadable(int fd, int ms);
  bool Stopping() const { return stopping_.load(); }
  void Record(Connection* c, const char* data, size_t n);
  void MarkClosed(Connection* c);

  std::function<HttpScript(int)> scripts_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace zrtest
