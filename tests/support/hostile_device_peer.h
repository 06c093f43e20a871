#pragma once
// A device-command service for the far end of a tunnel that answers in hostile
// ways. It waits for a framed request ("===<length>$$$<json>") on each
// connection and then, by its mode: trickles a valid reply one byte at a
// time, says {"res":202} again and again, says 202 once and then trickles a
// message that never ends, or says nothing. Counters let a test wait for
// what the peer has seen and done; Stop() (also the destructor) ends every
// connection.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/scripted_tcp_server.h"

namespace zrtest {

class HostileDevicePeer {
public:
  enum class Mode { kTrickleReply, kWorkingForever, kWorkingThenTrickle, kSilent };
  // `gap_ms` between trickled bytes or between 202 answers.
  HostileDevicePeer(Mode mode, int gap_ms);
  ~HostileDevicePeer();

  bool ok() const { return server_->ok(); }
  uint16_t port() const { return server_->port(); }
  // Framed requests received, reply bytes sent so far, and the reply itself.
  int requests() const { return state_->requests.load(); }
  int bytes_sent() const { return state_->bytes_sent.load(); }
  static const std::string& Reply();
  void Stop() { server_->Stop(); }

private:
  struct State {
    std::atomic<int> requests{0};
    std::atomic<int> bytes_sent{0};
    std::atomic<int> answered{0};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::unique_ptr<ScriptedTcpServer> server_;
};

}  // namespace zrtest
