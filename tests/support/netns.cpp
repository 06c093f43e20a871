/*
 * Builds and removes test network namespaces by running `ip` commands through the shell, each
 * bounded to 20 seconds. NetnsUnavailable checks for root, a working `ip netns` and python3 before
 * a test depends on them. NetnsLan's constructor makes two namespaces and a veth pair moved into
 * them, then adds addresses, brings links up and adds a multicast route, folding each step's
 * result into ok_. InNetns runs code inside a namespace on a separate thread, so the caller's
 * thread keeps its own namespace.
 */
#include "tests/support/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <utility>

namespace zrtest {

bool RunBounded(const std::string& command) {
  const std::string bounded = "timeout 20 " + command + " >/dev/null 2>&1";
  return std::system(bounded.c_str()) == 0;
}

std::string NetnsUnavailable() {
  if (geteuid() != 0) return "needs root to make network namespaces";
  if (!RunBounded("ip netns list")) return "`ip netns` is not available";
  if (access("/usr/bin/python3", X_OK) != 0) return "/usr/bin/python3 is absent";
  return "";
}

bool InNetns(const std::string& ns, const std::function<void()>& fn) {
  bool entered = false;
  // setns changes only the calling thread's network namespace, so entering on a throwaway thread
  // leaves the test thread on the host network; joining makes the call synchronous.
  std::thread worker([&] {
    const int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    entered = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    if (entered) fn();
  });
  worker.join();
  return entered;
}

NetnsLan::NetnsLan(const std::string& tag, const std::vector<std::string>& near_addresses,
                   const std::vector<std::string>& far_addresses) {
  const std::string id = std::to_string(getpid());
  near_ns_ = "zr" + tag + "s" + id;
  far_ns_ = "zr" + tag + "c" + id;
  near_dev_ = tag + "s" + id;
  const std::string& near_dev = near_dev_;
  const std::string far_dev = tag + "c" + id;
  ok_ = RunBounded("ip netns add " + near_ns_);
  // Both namespaces are attempted even if the first add fails, so the destructor can delete
  // whatever was made; every later step short-circuits once ok_ is false.
  ok_ = RunBounded("ip netns add " + far_ns_) && ok_;
  ok_ = ok_ && RunBounded("ip link add " + near_dev + " type veth peer name " + far_dev) &&
        RunBounded("ip link set " + near_dev + " netns " + near_ns_) &&
        RunBounded("ip link set " + far_dev + " netns " + far_ns_);
  for (const std::string& a : near_addresses)
    ok_ = ok_ && RunBounded("ip -n " + near_ns_ + " addr add " + a + "/16 dev " + near_dev);
  for (const std::string& a : far_addresses)
    ok_ = ok_ && RunBounded("ip -n " + far_ns_ + " addr add " + a + "/16 dev " + far_dev);
  for (const auto& [ns, dev] : {std::pair{near_ns_, near_dev}, std::pair{far_ns_, far_dev}}) {
    ok_ = ok_ && RunBounded("ip -n " + ns + " link set lo up") &&
          RunBounded("ip -n " + ns + " link set " + dev + " up") &&
          RunBounded("ip -n " + ns + " route add 224.0.0.0/4 dev " + dev);
  }
}

NetnsLan::~NetnsLan() {
  // Deleting a namespace removes the veth end inside it, and with it the
  // pair; a pair left outside by a failed set-up is removed by name.
  RunBounded("ip netns del " + near_ns_);
  RunBounded("ip netns del " + far_ns_);
  RunBounded("ip link del " + near_dev_);
}

}  // namespace zrtest
