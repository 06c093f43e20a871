#pragma once
// A loopback RTSP peer that plays a script on each connection it accepts:
// answer the next request (checking its method; whole, trickled a byte at a
// time, cut short by a close, or never ending), send bytes (replies or
// interleaved RTP), pause, stream packets, close, vanish (reset) or hold the
// connection silently. The reader of each connection records every request
// and every interleaved frame the client sends. Connections, threads and
// hostile sending come from ScriptedTcpServer; every wait inside is bounded
// and Stop() (also run by the destructor) joins all of its threads.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scripted_tcp_server.h"

namespace zrtest {

struct RtspRequest {
  int connection = 0;
  std::string method;
  std::string url;
  std::string raw;
  std::map<std::string, std::string> headers;  // names in lower case
  int cseq = -1;
  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& lower_name) const { return headers.count(lower_name) != 0; }
};

struct RtspFrame {
  int connection = 0;
  uint8_t channel = 0;
  std::vector<uint8_t> data;
  int64_t at_ms = 0;  // steady clock, since the server started
};

struct RtspStep {
  enum Kind { kReply, kSend, kPause, kStream, kClose, kVanish, kHold, kGate };
  // How a reply goes out.
  enum Delivery { kWhole, kTrickled, kCutThenClose, kEndless };
  Kind kind = kSend;
  Delivery delivery = kWhole;
  std::string method;  // kReply: the method expected ("" any)
  std::function<std::string(const RtspRequest&)> reply;
  std::string data;
  std::vector<std::string> chunks;  // kStream; kEndless: the chunk repeated
  int ms = 0;
  int repeat = 1;
  size_t keep = 0;  // kCutThenClose: bytes sent before the close
  std::function<bool()> open;  // kGate

  // Waits for the next request and sends `text`, with every "{cseq}"
  // replaced by the request's CSeq.
  static RtspStep Reply(std::string method, std::string text);
  static RtspStep ReplyWith(std::string method, std::function<std::string(const RtspRequest&)> make);
  // The reply one byte at a time, `gap_ms` apart.
  static RtspStep ReplyTrickled(std::string method, std::string text, int gap_ms);
  // The first `keep` bytes of the reply, then the sending side closes.
  static RtspStep ReplyCut(std::string method, std::string text, size_t keep);
  // `head`, then `chunk` over and over, `gap_ms` apart, until the client goes.
  static RtspStep ReplyEndless(std::string method, std::string head, std::string chunk, int gap_ms);
  static RtspStep Send(std::string bytes);
  static RtspStep Pause(int ms);
  // Goes on once `open` holds (the test says the client is ready), at most
  // `ms` later; the script ends there when it never does.
  static RtspStep Gate(std::function<bool()> open, int ms);
  // Sends the chunks `gap_ms` apart, `repeat` times over (0: until the client
  // goes or the server stops).
  static RtspStep Stream(std::vector<std::string> chunks, int gap_ms, int repeat);
  // Ends the sending side and waits, at most 5 s, for the client to close.
  static RtspStep Close();
  // Drops the connection at once with a reset.
  static RtspStep Vanish();
  // Keeps the connection open without sending until the client closes it or
  // the server stops.
  static RtspStep Hold();
};
using RtspScript = std::vector<RtspStep>;

// "RTSP/1.0 <status> <reason>", "CSeq: {cseq}", the extra header lines (each
// ending with CR LF), a Content-Length when there is a body, the body.
std::string RtspReply(int status, const std::string& headers = "", const std::string& body = "");
// '$', channel, 16-bit length, the packet.
std::string RtspInterleave(uint8_t channel, const std::vector<uint8_t>& packet);

class ScriptedRtspServer {
public:
  explicit ScriptedRtspServer(RtspScript script);  // the same script for every connection
  explicit ScriptedRtspServer(std::function<RtspScript(int)> scripts);
  ~ScriptedRtspServer();
  ScriptedRtspServer(const ScriptedRtspServer&) = delete;
  ScriptedRtspServer& operator=(const ScriptedRtspServer&) = delete;

  bool ok() const { return tcp_.ok(); }
  uint16_t port() const { return tcp_.port(); }
  std::string url(const std::string& path = "/live") const;
  void Stop();

  int connections() const;
  std::vector<RtspRequest> requests() const;
  std::vector<RtspFrame> frames() const;
  std::vector<std::string> errors() const;  // script mismatches
  // Waits (bounded) until the predicate holds over what was recorded.
  bool WaitFor(const std::function<bool()>& done, int ms) const;
  bool WaitForMethod(const std::string& method, int ms) const;
  int64_t now_ms() const;

private:
  void RunScript(TcpPeer& peer);
  void Record(TcpPeer& peer, const char* data, size_t len);
  bool NextRequest(TcpPeer& peer, size_t* consumed, const std::string& method, RtspRequest* request);
  void SendReply(TcpPeer& peer, const RtspStep& step, std::string text);

  std::function<RtspScript(int)> scripts_;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<RtspRequest> requests_;
  std::vector<RtspFrame> frames_;
  std::vector<std::string> errors_;
  int64_t start_ms_ = 0;
  ScriptedTcpServer tcp_;  // last: its threads use everything above
};

}  // namespace zrtest
