/*
 * Runs shell commands under a 20-second timeout with output dropped, and runs a function on a
 * fresh thread that has joined a named network namespace through setns, leaving the caller's
 * thread unchanged.
 */
#include "tests/support/netns_shell.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace zrtest {

bool Sh(const std::string& command) {
  const std::string bounded = "timeout 20 " + command + " >/dev/null 2>&1";
  return std::system(bounded.c_str()) == 0;
}

bool InNetns(const std::string& ns, const std::function<void()>& fn) {
  bool entered = false;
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

}  // namespace zrtest
