/*
 * Plays a per-connection RTSP script on top of ScriptedTcpServer, which calls RunScript on each
 * connection's script thread and Record on its reader thread. Record splits the client's bytes
 * into request heads and '$'-framed interleaved frames and appends them to shared lists under
 * lock_, notifying changed_. A reply step then waits in NextRequest for the next request of its
 * own connection that it has not yet answered. The reply has "{cseq}" filled in and goes out
 * through the peer's delivery methods, and mismatches land in errors_ for the test to read.
 */
#include "tests/support/scripted_rtsp_server.h"

#include <cctype>
#include <chrono>
#include <cstdlib>

#include "tests/support/wait_until.h"

namespace zrtest {

namespace {
using Clock = std::chrono::steady_clock;
// How long a reply step waits for its request before it records an error and ends the script.
constexpr int kRequestWaitMs = 15000;

// Monotonic milliseconds whose origin means nothing by itself, so now_ms reports the difference
// from start_ms_.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips spaces and tabs in front, and spaces, tabs and CR behind: "  CSeq \r" gives "CSeq"; an
// all-blank string gives "".
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  size_t b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Takes "METHOD URL VERSION" from the first line, then "Name: value" lines up to the blank line.
// Names are lower-cased, a later duplicate overwrites an earlier one, and lines without a colon
// are skipped. A first line with no space leaves method empty, which NextRequest treats as no
// request.
RtspRequest ParseRequest(const std::string& raw) {
  RtspRequest r;
  r.raw = raw;
  size_t end = raw.find("\r\n");
  std::string first = raw.substr(0, end);
  size_t sp1 = first.find(' ');
  size_t sp2 = first.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
  if (sp1 != std::string::npos) {
    r.method = first.substr(0, sp1);
    // With no second space the URL runs to the end of the first line.
    r.url = first.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
  }
  size_t at = end == std::string::npos ? raw.size() : end + 2;
  while (at < raw.size()) {
    size_t eol = raw.find("\r\n", at);
    // Stops at the blank line that ends the head, or when no CRLF is left.
    if (eol == std::string::npos || eol == at) break;
    std::string line = raw.substr(at, eol - at);
    size_t colon = line.find(':');
    if (colon != std::string::npos)
      r.headers[Lower(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
    at = eol + 2;
  }
  // atoi yields 0 for a non-numeric CSeq; with no CSeq header, cseq keeps -1, and -1 is what
  // "{cseq}" becomes.
  if (r.has("cseq")) r.cseq = std::atoi(r.header("cseq").c_str());
  return r;
}
}  // namespace

// Each factory sets only the fields its kind uses; the rest keep RtspStep's defaults (kSend,
// kWhole, repeat 1).
RtspStep RtspStep::Reply(std::string method, std::string text) {
  RtspStep s;
  s.kind = kReply;
  s.method = std::move(method);
  s.data = std::move(text);
  return s;
}

RtspStep RtspStep::ReplyWith(std::string method, std::function<std::string(const RtspRequest&)> make) {
  RtspStep s;
  s.kind = kReply;
  s.method = std::move(method);
  s.reply = std::move(make);
  return s;
}

RtspStep RtspStep::ReplyTrickled(std::string method, std::string text, int gap_ms) {
  RtspStep s = Reply(std::move(method), std::move(text));
  s.delivery = kTrickled;
  s.ms = gap_ms;
  return s;
}

RtspStep RtspStep::ReplyCut(std::string method, std::string text, size_t keep) {
  RtspStep s = Reply(std::move(method), std::move(text));
  s.delivery = kCutThenClose;
  s.keep = keep;
  return s;
}

// The head is kept as the reply text so "{cseq}" is filled in it; SendReply repeats chunks[0]
// after it.
RtspStep RtspStep::ReplyEndless(std::string method, std::string head, std::string chunk, int gap_ms) {
  RtspStep s = Reply(std::move(method), std::move(head));
  s.delivery = kEndless;
  s.chunks = {std::move(chunk)};
  s.ms = gap_ms;
  return s;
}

RtspStep RtspStep::Send(std::string bytes) {
  RtspStep s;
  s.kind = kSend;
  s.data = std::move(bytes);
  return s;
}

RtspStep RtspStep::Pause(int ms) {
  RtspStep s;
  s.kind = kPause;
  s.ms = ms;
  return s;
}

RtspStep RtspStep::Gate(std::function<bool()> open, int ms) {
  RtspStep s;
  s.kind = kGate;
  s.open = std::move(open);
  s.ms = ms;
  return s;
}

RtspStep RtspStep::Stream(std::vector<std::string> chunks, int gap_ms, int repeat) {
  RtspStep s;
  s.kind = kStream;
  s.chunks = std::move(chunks);
  s.ms = gap_ms;
  s.repeat = repeat;
  return s;
}

RtspStep RtspStep::Close() {
  RtspStep s;
  s.kind = kClose;
  return s;
}

RtspStep RtspStep::Vanish() {
  RtspStep s;
  s.kind = kVanish;
  return s;
}

RtspStep RtspStep::Hold() {
  RtspStep s;
  s.kind = kHold;
  return s;
}

// Only 200, 401 and 551 get their own reason phrase. With headers "Public: OPTIONS\r\n" and no
// body, this yields "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nPublic: OPTIONS\r\n\r\n", and RunScript
// fills the placeholder.
std::string RtspReply(int status, const std::string& headers, const std::string& body) {
  const char* reason = status == 200 ? "OK" : status == 401 ? "Unauthorized" : status == 551
                       ? "Option not supported" : "Error";
  std::string r = "RTSP/1.0 " + std::to_string(status) + " " + reason + "\r\nCSeq: {cseq}\r\n" + headers;
  if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

// The length goes high byte first: channel 0 with a 300-byte packet starts '$', 0x00, 0x01, 0x2C.
std::string RtspInterleave(uint8_t channel, const std::vector<uint8_t>& packet) {
  std::string out;
  out.push_back('$');
  out.push_back(static_cast<char>(channel));
  out.push_back(static_cast<char>(packet.size() >> 8));
  out.push_back(static_cast<char>(packet.size() & 0xff));
  out.append(packet.begin(), packet.end());
  return out;
}

// Each connection gets its own copy of the one script.
ScriptedRtspServer::ScriptedRtspServer(RtspScript script)
    : ScriptedRtspServer([script](int) { return script; }) {}

// tcp_ is declared last, so it is built last and its callbacks only run once scripts_ and
// start_ms_ are set.
ScriptedRtspServer::ScriptedRtspServer(std::function<RtspScript(int)> scripts)
    : scripts_(std::move(scripts)),
      start_ms_(SteadyMs()),
      tcp_([this](TcpPeer& peer) { RunScript(peer); },
           [this](TcpPeer& peer, const char* data, size_t len) { Record(peer, data, len); }) {}

ScriptedRtspServer::~ScriptedRtspServer() { Stop(); }

std::string ScriptedRtspServer::url(const std::string& path) const {
  return "rtsp://127.0.0.1:" + std::to_string(port()) + path;
}

int64_t ScriptedRtspServer::now_ms() const { return SteadyMs() - start_ms_; }

void ScriptedRtspServer::Stop() {
  {
    // Setting stop_ under lock_ keeps a waiter in NextRequest from checking its predicate between
    // this store and the notify and then sleeping through the wakeup.
    std::lock_guard<std::mutex> hold(lock_);
    stop_.store(true);
  }
  changed_.notify_all();
  tcp_.Stop();
}

// Splits what the client sends into requests and interleaved frames.
void ScriptedRtspServer::Record(TcpPeer& peer, const char* data, size_t len) {
  // ReadLoop sets peer.gone() before this last call, so the notify wakes NextRequest with its
  // predicate true.
  if (len == 0) {  // the client has gone
    std::lock_guard<std::mutex> hold(lock_);
    changed_.notify_all();
    return;
  }
  // Keeps a partial request or frame until more bytes arrive; only this connection's reader thread
  // touches it.
  std::string& buf = peer.pending;
  buf.append(data, len);
  for (;;) {
    if (buf.empty()) break;
    // "$\x01\x00\x05" plus 5 bytes gives a frame on channel 1 with 5 data bytes and drops 9 bytes
    // from the buffer; fewer bytes stay buffered.
    if (buf[0] == '$') {
      if (buf.size() < 4) break;
      size_t size = (static_cast<uint8_t>(buf[2]) << 8) | static_cast<uint8_t>(buf[3]);
      if (buf.size() < 4 + size) break;
      RtspFrame f;
      f.connection = peer.index();
      f.channel = static_cast<uint8_t>(buf[1]);
      f.data.assign(buf.begin() + 4, buf.begin() + 4 + static_cast<long>(size));
      f.at_ms = now_ms();
      buf.erase(0, 4 + size);
      std::lock_guard<std::mutex> hold(lock_);
      frames_.push_back(std::move(f));
    } else {
      // A request is everything up to and including the first blank line.
      size_t end = buf.find("\r\n\r\n");
      if (end == std::string::npos) break;
      RtspRequest r = ParseRequest(buf.substr(0, end + 4));
      r.connection = peer.index();
      buf.erase(0, end + 4);
      std::lock_guard<std::mutex> hold(lock_);
      requests_.push_back(std::move(r));
    }
    changed_.notify_all();
  }
}

// Waits for the connection's next request; false when none came (the error
// is recorded unless the client went or the server stops).
bool ScriptedRtspServer::NextRequest(TcpPeer& peer, size_t* consumed, const std::string& method,
                                     RtspRequest* request) {
  // Counts this connection's requests in arrival order and takes the one at index *consumed. If
  // requests_ holds connection 0 OPTIONS, connection 1 OPTIONS and connection 0 DESCRIBE, then
  // consumed 1 on connection 0 yields DESCRIBE.
  std::unique_lock<std::mutex> hold(lock_);
  auto mine = [&] {
    size_t n = 0;
    for (const auto& r : requests_)
      if (r.connection == peer.index() && n++ == *consumed) {
        *request = r;
        return true;
      }
    return false;
  };
  bool got = changed_.wait_for(hold, std::chrono::milliseconds(kRequestWaitMs),
                               [&] { return mine() || stop_.load() || peer.gone(); });
  // got is false on timeout; method is empty when the wait ended by stop or a gone client without
  // a request.
  if (!got || request->method.empty()) {
    if (!stop_.load() && !peer.gone())
      errors_.push_back("connection " + std::to_string(peer.index()) + ": no " + method + " request came");
    return false;
  }
  // Advanced only on success, so the next reply step waits for the following request.
  ++*consumed;
  return true;
}

void ScriptedRtspServer::SendReply(TcpPeer& peer, const RtspStep& step, std::string text) {
  switch (step.delivery) {
    case RtspStep::kWhole:
      peer.Send(text);
      break;
    case RtspStep::kTrickled:
      peer.Trickle(text, step.ms);
      break;
    case RtspStep::kCutThenClose:
      // A keep larger than the text sends it all before the close.
      peer.Send(text.substr(0, step.keep));
      peer.Close();
      break;
    case RtspStep::kEndless:
      // The endless chunks start only if the head went out whole.
      if (peer.Send(text)) peer.Endless(step.chunks.empty() ? std::string() : step.chunks[0], step.ms);
      break;
  }
}

void ScriptedRtspServer::RunScript(TcpPeer& peer) {
  // The script is chosen by connection index, and stop_ is checked before each step.
  RtspScript script = scripts_(peer.index());
  size_t consumed = 0;  // requests of this connection answered so far
  for (const RtspStep& step : script) {
    if (stop_.load()) return;
    switch (step.kind) {
      case RtspStep::kReply: {
        RtspRequest request;
        if (!NextRequest(peer, &consumed, step.method, &request)) return;
        // A wrong method is recorded, yet the reply still goes out and the script continues.
        if (!step.method.empty() && request.method != step.method) {
          std::lock_guard<std::mutex> hold(lock_);
          errors_.push_back("connection " + std::to_string(peer.index()) + ": expected " + step.method +
                            ", got " + request.method);
        }
        std::string text = step.reply ? step.reply(request) : step.data;
        // Replaces every "{cseq}": with CSeq 3, "CSeq: {cseq}" becomes "CSeq: 3".
        for (size_t at; (at = text.find("{cseq}")) != std::string::npos;)
          text.replace(at, 6, std::to_string(request.cseq));
        SendReply(peer, step, std::move(text));
        // After a cut or an endless reply, the connection is finished for this script.
        if (step.delivery == RtspStep::kCutThenClose || step.delivery == RtspStep::kEndless) return;
        break;
      }
      case RtspStep::kSend:
        peer.Send(step.data);
        break;
      case RtspStep::kPause:
        peer.Sleep(step.ms);  // the script's own pause
        break;
      case RtspStep::kGate: {
        // Checks open every 5 ms; the script ends when ms runs out or the server stops first.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.ms);
        while (!step.open()) {
          // A slice of the bounded wait for the test's word.
          if (std::chrono::steady_clock::now() >= end || !peer.Sleep(5)) return;
        }
        break;
      }
      case RtspStep::kStream:
        // With repeat 0 the rounds go on until a send fails, the client goes or the server stops.
        for (int round = 0; step.repeat == 0 || round < step.repeat; ++round) {
          for (const std::string& chunk : step.chunks) {
            if (stop_.load() || peer.gone() || !peer.Send(chunk)) return;
            if (step.ms && !peer.Sleep(step.ms)) return;  // the stream's pace
          }
        }
        break;
      case RtspStep::kClose:
        // Close, Vanish and Hold leave the connection unusable or parked, so each ends the script.
        peer.Close();
        return;
      case RtspStep::kVanish:
        peer.Vanish();
        return;
      case RtspStep::kHold:
        peer.Hold();
        return;
    }
  }
}

int ScriptedRtspServer::connections() const { return tcp_.connections(); }

// Accessors return copies under lock_, so a test reads a snapshot while reader threads keep
// appending.
std::vector<RtspRequest> ScriptedRtspServer::requests() const {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

std::vector<RtspFrame> ScriptedRtspServer::frames() const {
  std::lock_guard<std::mutex> hold(lock_);
  return frames_;
}

std::vector<std::string> ScriptedRtspServer::errors() const {
  std::lock_guard<std::mutex> hold(lock_);
  return errors_;
}

bool ScriptedRtspServer::WaitFor(const std::function<bool()>& done, int ms) const {
  return WaitUntil(done, ms);
}

// True once a request with that method has been recorded on any connection; each check copies
// requests().
bool ScriptedRtspServer::WaitForMethod(const std::string& method, int ms) const {
  return WaitFor([&] {
    for (const auto& r : requests())
      if (r.method == method) return true;
    return false;
  }, ms);
}

}  // namespace zrtest
