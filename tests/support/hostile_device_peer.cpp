/*
 * Serves the framed device-command protocol on every connection, with a script and a byte reader
 * that share one State through a shared_ptr, so both lambdas stay valid on server threads after
 * the constructor returns. The reader counts each complete framed request into `requests`. A
 * script answers only once `requests` exceeds `answered`, and it claims that answer by bumping
 * `answered`, so requests and answers are matched across all connections rather than per
 * connection. It then misbehaves by mode and holds the connection.
 */
#include "tests/support/hostile_device_peer.h"

#include <chrono>
#include <cstdlib>

namespace zrtest {

namespace {
constexpr int kRequestWaitMs = 30000;
}  // namespace

const std::string& HostileDevicePeer::Reply() {
  // A valid device-information reply, long enough to take a while at a byte per gap.
  static const std::string reply =
      "{\"res\":200,\"model\":\"Trickler\",\"pad\":\"" + std::string(160, 'x') + "\"}";
  return reply;
}

HostileDevicePeer::HostileDevicePeer(Mode mode, int gap_ms) {
  std::shared_ptr<State> state = state_;
  auto script = [state, mode, gap_ms](TcpPeer& peer) {
    // Nothing is answered before a request came that no connection answered yet.
    for (int waited = 0; state->requests.load() <= state->answered.load(); waited += 20) {
      if (waited >= kRequestWaitMs || peer.gone() || !peer.Sleep(20)) return;
    }
    state->answered.fetch_add(1);
    // Sends each byte as its own Send and sleeps gap_ms after it, stopping with false at the first
    // failed send or sleep. For example, the 199-byte Reply at a 10 ms gap takes about 2 s.
    auto trickle = [&](const std::string& bytes) {
      for (char byte : bytes) {
        if (peer.gone() || !peer.Send(std::string(1, byte))) return false;
        state->bytes_sent.fetch_add(1);
        if (!peer.Sleep(gap_ms)) return false;
      }
      return true;
    };
    const std::string working = "{\"res\":202}";
    switch (mode) {
      case Mode::kTrickleReply:
        trickle(Reply());
        break;
      case Mode::kWorkingForever:
        // Sends the whole 11-byte 202 message every gap_ms until a send or sleep fails or the peer
        // is gone.
        while (!peer.gone() && peer.Send(working)) {
          state->bytes_sent.fetch_add(static_cast<int>(working.size()));
          if (!peer.Sleep(gap_ms)) break;
        }
        break;
      case Mode::kWorkingThenTrickle:
        if (!peer.Send(working)) return;
        state->bytes_sent.fetch_add(static_cast<int>(working.size()));
        // A message that never reaches its "}".
        trickle("{\"res\":" + std::string(200, ' '));
        break;
      case Mode::kSilent:
        break;
    }
    // Modes that reach here keep the connection open instead of closing it, so the client never
    // sees the stream end.
    peer.Hold();
  };
  // Accumulates bytes in the peer's pending buffer and counts a request only when the head and all
  // `length` body bytes after "$$$" are in. A zero-length call, which marks a close, adds nothing.
  auto reader = [state](TcpPeer& peer, const char* data, size_t len) {
    if (len == 0) return;
    peer.pending.append(data, len);
    // One request per "===<length>$$$" head with its whole body.
    for (;;) {
      const size_t head = peer.pending.find("===");
      const size_t mark = peer.pending.find("$$$", head == std::string::npos ? 0 : head);
      if (head == std::string::npos || mark == std::string::npos) return;
      // For example, "===5$$$hello" gives head 0, mark 4 and length 5, so 4+3+5 = 12 bytes must be
      // present. They are erased, along with anything before the head, and one request is counted.
      // A non-numeric length reads as 0.
      const size_t length = std::strtoul(peer.pending.c_str() + head + 3, nullptr, 10);
      if (peer.pending.size() < mark + 3 + length) return;
      peer.pending.erase(0, mark + 3 + length);
      state->requests.fetch_add(1);
    }
  };
  server_ = std::make_unique<ScriptedTcpServer>(script, reader);
}

HostileDevicePeer::~HostileDevicePeer() { server_->Stop(); }

}  // namespace zrtest
