#pragma once
// A loopback TCP peer for tests: listens on 127.0.0.1 at a port of its own
// choosing, runs a script per accepted connection on a thread of its own and
// reads what the client sends on a second one. Hostile behaviours (trickling,
// closing mid-reply, an endless reply, a reset, silence) are steps a script
// can take. Every wait inside is bounded or ends with Stop(), and Stop() (also
// run by the destructor) joins every thread and closes every socket.
// Protocol peers (RTSP, cloud, NAT) build their scripts on top of it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zrtest {

class ScriptedTcpServer;

// One accepted connection, as the script sees it.
class TcpPeer {
public:
  int index() const { return index_; }
  // The server is stopping: a script should return.
  bool stopping() const;
  // The client closed (or reset) the connection, or it was dropped here.
  bool gone() const { return gone_.load(); }

  // Sends everything (false when the server stops or the peer is gone).
  bool Send(const std::string& bytes);
  // Sends one byte at a time, `gap_ms` apart.
  bool Trickle(const std::string& bytes, int gap_ms);
  // Sends `chunk` over and over, `gap_ms` apart, until the client goes or the
  // server stops; always ends false.
  bool Endless(const std::string& chunk, int gap_ms);
  // Sleeps in short slices; false when the server stops first.
  bool Sleep(int ms) const;
  // Ends the sending side and waits, at most 5 s, for the client to close.
  void Close();
  // Drops the connection at once with a reset.
  void Vanish();
  // Keeps the connection open without sending until the client closes it or
  // the server stops.
  void Hold();

  // Bytes a reader callback keeps between calls (its thread alone uses it).
  std::string pending;

private:
  friend class ScriptedTcpServer;
  explicit TcpPeer(const ScriptedTcpServer* server) : server_(server) {}
  const ScriptedTcpServer* server_;
  int index_ = 0;
  std::atomic<int> fd_{-1};
  std::atomic<bool> gone_{false};
  std::atomic<bool> vanish_{false};
  std::atomic<bool> reader_done_{false};
  std::thread script_;
  std::thread reader_;
};

class ScriptedTcpServer {
public:
  using Script = std::function<void(TcpPeer&)>;
  // Called on the connection's reader thread with every block received, and
  // once with `len` 0 when the client has gone.
  using Reader = std::function<void(TcpPeer&, const char* data, size_t len)>;

  explicit ScriptedTcpServer(Script script, Reader reader = nullptr);
  ~ScriptedTcpServer();
  ScriptedTcpServer(const ScriptedTcpServer&) = delete;
  ScriptedTcpServer& operator=(const ScriptedTcpServer&) = delete;

  bool ok() const { return listener_ >= 0; }
  uint16_t port() const { return port_; }
  bool stopping() const { return stop_.load(); }
  int connections() const;
  void Stop();

private:
  void AcceptLoop();
  void ReadLoop(TcpPeer& peer);

  Script script_;
  Reader reader_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accept_thread_;
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<TcpPeer>> peers_;
};

}  // namespace zrtest
