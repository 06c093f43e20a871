#pragma once
// A loopback ONVIF camera that misbehaves on request. It stands in front of a
// fair camera (the simulated one, at `upstream_port` on 127.0.0.1): every
// SOAP request is relayed to it and its reply passed back, except the first
// `times` requests of an operation a rule names, which get the rule's
// misdeed instead. It records how often each operation was asked and which
// connections the client closed. Connections, threads and byte-wise sending
// come from ScriptedTcpServer; every wait inside is bounded and Stop() (also
// run by the destructor) joins all of its threads.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scripted_tcp_server.h"

namespace zrtest {

enum class HttpMisdeed {
  kTrickle,         // the fair reply, one byte every `gap_ms`
  kEndlessBody,     // a 200 head announcing `length` ("" none), then body bytes without end
  kStallAfterHead,  // the fair reply's head, then silence
  kHugeLength,      // a head announcing 1 TiB of body, the fair body, then silence
  kCloseMidBody,    // the fair head and half its body, then a close
  kEntityBomb,      // a whole 200 reply declaring a 100 KiB entity used 30,000 times
  kSilence,         // no reply at all; the connection is held until the client closes it
};
const char* HttpMisdeedName(HttpMisdeed misdeed);

struct HostileRule {
  HostileRule(std::string op_name, HttpMisdeed what, int gap = 50, std::string announced = "")
      : op(std::move(op_name)), misdeed(what), gap_ms(gap), length(std::move(announced)) {}
  std::string op;  // the SOAP operation, as its request element names it ("GetProfiles")
  HttpMisdeed misdeed;
  int gap_ms;          // kTrickle, kEndlessBody: between sends
  std::string length;  // kEndlessBody: the Content-Length announced ("" none)
  int times = 1;       // requests of the operation that get the misdeed
};

class HostileHttpServer {
public:
  HostileHttpServer(uint16_t upstream_port, std::vector<HostileRule> rules);
  ~HostileHttpServer();
  HostileHttpServer(const HostileHttpServer&) = delete;
  HostileHttpServer& operator=(const HostileHttpServer&) = delete;

  bool ok() const { return tcp_.ok(); }
  uint16_t port() const { return tcp_.port(); }
  void Stop();

  // Requests of the operation received so far.
  int asked(const std::string& op) const;
  // Misdeeds played so far (a misdeed is counted when it starts).
  int misdeeds() const;
  // Waits (bounded) until the operation was asked `count` times.
  bool WaitAsked(const std::string& op, int count, int ms) const;
  // Waits (bounded) until the client has closed every connection it opened.
  bool WaitAllClosed(int ms) const;
  // Relays that failed (the fair camera did not answer).
  int relay_failures() const;

private:
  void Serve(TcpPeer& peer);
  void Receive(TcpPeer& peer, const char* data, size_t len);
  // The next whole request on the connection, or "" when none comes.
  std::string NextRequest(TcpPeer& peer);
  // The fair camera's reply to the request, or "" when it gives none.
  std::string Relay(const std::string& request);
  void Misbehave(TcpPeer& peer, const HostileRule& rule, const std::string& request);
  bool Wait(int ms, const std::function<bool()>& done) const;

  uint16_t upstream_port_;
  std::vector<HostileRule> rules_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::map<int, std::string> inbox_;  // bytes received per connection, not yet taken
  std::map<int, bool> closed_;        // per connection: the client closed it
  std::map<std::string, int> asked_;
  int misdeeds_ = 0;
  int relay_failures_ = 0;
  bool stopping_ = false;
  ScriptedTcpServer tcp_;  // last: its threads use everything above
};

}  // namespace zrtest
