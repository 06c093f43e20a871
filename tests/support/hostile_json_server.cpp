/*
 * Gives each connection one scripted answer, picked by reading the shared mode when that
 * connection's script runs, so SetMode changes only what later connections get. Every mode then
 * holds the connection open.
 */
#include "tests/support/hostile_json_server.h"

#include <string>

namespace zrtest {

HostileJsonServer::HostileJsonServer(Mode mode, int gap_ms) {
  state_->mode.store(mode);
  std::shared_ptr<State> state = state_;
  auto script = [state, gap_ms](TcpPeer& peer) {
    // The Content-Length of 2 matches the "{}" body.
    static const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    // A body long enough to be cut or trickled for a while.
    static const std::string body = R"({"padding": "0123456789abcdefghij"})";
    // The length is taken from the 35-byte body, so a cut-off body leaves bytes still owed.
    static const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n";
    switch (state->mode.load()) {
      case Mode::kSilent:
        break;
      case Mode::kTrickle:
        peer.Trickle(reply, gap_ms);
        break;
      case Mode::kTrickleBody:
        if (peer.Send(head)) peer.Trickle(body, gap_ms);
        break;
      case Mode::kStallMidBody:
        // 17 of the 35 body bytes are sent, leaving 18 owed.
        peer.Send(head + body.substr(0, body.size() / 2));
        break;
      case Mode::kFair:
        peer.Send(reply);
        break;
    }
    peer.Hold();
  };
  server_ = std::make_unique<ScriptedTcpServer>(script);
}

}  // namespace zrtest
