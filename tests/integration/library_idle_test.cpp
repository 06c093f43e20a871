// A started library with nothing to do sleeps: none of its threads wakes
// until work arrives or the library ends.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "include/ZROnvif.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

namespace {

// After ZRCliInit alone (no device, no request, no command, no login) every
// thread the library started stays blocked. A thread that ran a pass every
// 100 ms would give up the processor some ten times in the window; a blocked
// one not at all, or once while it settles.
TEST(LibraryIdle, NoThreadWakesWithoutWork) {
  unsetenv("ZRONVIF_P2P_SERVER");
  const std::set<pid_t> before = zrtest::ThreadIds();
  ZRCliInit();
  std::set<pid_t> started;
  for (pid_t id : zrtest::ThreadIds())
    if (!before.count(id)) started.insert(id);
  EXPECT_FALSE(started.empty());
  // Each has made its start and waits.
  for (pid_t id : started)
    EXPECT_TRUE(zrtest::WaitUntil([id] { return zrtest::ThreadBlockedSyscall(id) != -1; }, 5000)) << id;
  std::map<pid_t, long> switches;
  for (pid_t id : started) switches[id] = zrtest::ThreadVoluntarySwitches(id);
  // The measuring window.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (pid_t id : started) {
    const long now = zrtest::ThreadVoluntarySwitches(id);
    if (now < 0) continue;  // ended by itself
    EXPECT_LE(now - switches[id], 2) << "thread " << id << " woke without work";
  }
  ZRCliUnInit();
  EXPECT_TRUE(zrtest::WaitUntil([&] { return zrtest::ThreadsGone(started); }, 5000));
}

}  // namespace
