#pragma once
// A loopback web-API server for the cloud client's tests that misbehaves on
// request: each connection's reply is withheld (silence), trickled one byte
// every `gap_ms` (the whole reply, or its body after a head sent at once), cut
// off mid-body and held there, or sent at once (a fair 200 with "{}"), by the
// mode in force when the connection comes. It counts connections; ScriptedTcpServer gives
// the threads and Stop() (also the destructor) ends them all.
#include <atomic>
#include <cstdint>
#include <memory>

#include "tests/support/scripted_tcp_server.h"

namespace zrtest {

class HostileJsonServer {
public:
  enum class Mode { kSilent, kTrickle, kTrickleBody, kStallMidBody, kFair };
  HostileJsonServer(Mode mode, int gap_ms);
  ~HostileJsonServer() { server_->Stop(); }

  bool ok() const { return server_->ok(); }
  uint16_t port() const { return server_->port(); }
  int connections() const { return server_->connections(); }
  void SetMode(Mode mode) { state_->mode.store(mode); }
  void Stop() { server_->Stop(); }

private:
  struct State {
    std::atomic<Mode> mode{Mode::kFair};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::unique_ptr<ScriptedTcpServer> server_;
};

}  // namespace zrtest
