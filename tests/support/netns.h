#pragma once
// Network namespaces made by a test (root only): the test's own isolated
// LANs, never the host's network. Everything made is removed by its holder.
#include <functional>
#include <string>
#include <vector>

namespace zrtest {

// Runs a shell command with a 20-second limit and its output discarded; true
// on exit status 0.
bool RunBounded(const std::string& command);
// Why namespace tests cannot run here ("needs root ..."), or "".
std::string NetnsUnavailable();
// Runs fn on a fresh thread inside the named namespace (threads that fn
// starts are in it too) and joins it. False when it could not be entered.
bool InNetns(const std::string& ns, const std::function<void()>& fn);

// Two namespaces joined by a veth pair, each side with its IPv4 addresses in
// a /16 (the first is primary) and multicast routed over the pair. Names are
// made from `tag` (at most 4 characters) and the process id.
class NetnsLan {
public:
  NetnsLan(const std::string& tag, const std::vector<std::string>& near_addresses,
           const std::vector<std::string>& far_addresses);
  ~NetnsLan();
  NetnsLan(const NetnsLan&) = delete;
  NetnsLan& operator=(const NetnsLan&) = delete;

  bool ok() const { return ok_; }
  const std::string& near_ns() const { return near_ns_; }
  const std::string& far_ns() const { return far_ns_; }

private:
  std::string near_ns_, far_ns_, near_dev_;
  bool ok_ = false;
};

}  // namespace zrtest
