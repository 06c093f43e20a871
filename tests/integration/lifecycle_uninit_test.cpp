// ZRCliUnInit racing itself and ZRCliInit: two ends from two application
// threads while plays stop, and an end from a library thread's callback while
// an application thread ends the library. Every call returns, nothing is
// delivered after an end returned, a start inside an end does not outlive it,
// and nothing of the library is left running.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "include/ZROnvif.h"
#include "tests/support/event_log.h"
#include "tests/support/start_counts.h"
#include "tests/support/loopback_port.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

namespace {

using Event = zrtest::LoggedEvent;

using zrtest::LoopbackPort;

// A thread that has settled in a wait: blocked on a futex, and not woken
// while it is watched for a few polls (one that joins threads one after
// another wakes between them).
bool SettledInWait(pid_t tid) {
  long switches = -1;
  int steady = 0;
  return zrtest::WaitUntil(
      [&] {
        const long now = zrtest::ThreadVoluntarySwitches(tid);
        if (zrtest::ThreadBlockedSyscall(tid) != SYS_futex || now != switches) {
          switches = now;
          steady = 0;
          return false;
        }
        return ++steady >= 20;
      },
      10000);
}

// An application thread running ZRCliUnInit, watched from the test.
struct Ender {
  std::atomic<pid_t> tid{0};
  std::atomic<bool> returned{false};
  std::thread thread;

  void Start() {
    thread = std::thread([this] {
      tid.store(zrtest::ThisThreadId());
      ZRCliUnInit();
      returned.store(true);
    });
  }
  // Returned, or waiting inside ZRCliUnInit.
  bool ReturnedOrWaiting() {
    return zrtest::WaitUntil([&] { return tid.load() != 0; }, 10000) &&
           (returned.load() || SettledInWait(tid.load()));
  }
  bool Ends() { return zrtest::WaitUntil([&] { return returned.load(); }, 30000); }
  void Join() {
    if (thread.joinable()) thread.join();  // a hang fails the test by its time-out
  }
};

class LifecycleUnInit : public ::testing::Test {
protected:
  void SetUp() override {
    ZRCliUnInit();  // from a library that is down
    counts_.Take();
  }
  void TearDown() override {
    log_.SetHook(nullptr);
    ZRCliSetCallback(nullptr, nullptr);
    ZRCliUnInit();
  }
  void Start() {
    log_.Clear();
    ZRCliInit();
    ZRCliSetCallback(&zrtest::EventLog::Callback, &log_);
  }
  // Descriptors and threads back to their count before ZRCliInit (bounded).
  bool BackToStart() { return counts_.BackWithin(10000); }
  std::string Counts() const { return counts_.Describe(); }

  // A camera that refuses, a device that accepts (made before the counts).
  LoopbackPort camera_{false};
  LoopbackPort device_{true};
  zrtest::EventLog log_;
  zrtest::StartCounts counts_;
};

// Eight plays run (their camera refuses them: each has its result and keeps
// its threads); a first ZRCliUnInit stops them and, while the first play's
// 0x12100 is in the callback, a second ZRCliUnInit starts on another thread.
// The second returns only once the library has ended: every play's 0x12100
// came before either returned, none after. A start and a play asked for in
// that callback, during the end, do not happen.
TEST_F(LifecycleUnInit, TwoEndsAtOnceWhilePlaysStop) {
  struct Case {
    const char* name;
    bool start_again;  // ZRCliInit and a new play in the first 0x12100
  };
  const Case cases[] = {{"ends only", false}, {"a start and a play inside the end", true}};
  ASSERT_GT(camera_.port(), 0);
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(camera_.port()) + "/live";
  constexpr int kPlays = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    std::vector<ZRHandle> plays;
    for (int i = 0; i < kPlays; ++i) {
      plays.push_back(ZRCliStartPlayUrl(url.c_str(), "", "", "", 0));
      ASSERT_NE(plays.back(), 0);
    }
    for (ZRHandle play : plays) ASSERT_TRUE(log_.Wait(play, CB_RES_STARTPLAY, 15000));

    Ender first, second;
    std::atomic<bool> stopping{false};
    std::atomic<int> late{0};
    std::atomic<ZRHandle> inner_play{0};
    log_.SetHook([&](const Event& e) {
      if (first.returned.load() || second.returned.load()) late.fetch_add(1);
      if (e.code != ZR_EV_PLAY_STOPPING || stopping.exchange(true)) return;
      second.Start();
      EXPECT_TRUE(second.ReturnedOrWaiting());
      if (c.start_again) {
        ZRCliInit();
        inner_play.store(ZRCliStartPlayUrl(url.c_str(), "", "", "", 0));
      }
    });
    first.Start();
    EXPECT_TRUE(first.Ends());
    EXPECT_TRUE(zrtest::WaitUntil([&] { return stopping.load(); }, 10000));
    EXPECT_TRUE(second.Ends());
    first.Join();
    second.Join();
    EXPECT_EQ(inner_play.load(), 0) << "a play started while the library ended";
    // Once the library's threads are gone nothing more can come.
    EXPECT_TRUE(BackToStart()) << Counts();
    log_.SetHook(nullptr);
    EXPECT_EQ(late.load(), 0) << "events delivered after ZRCliUnInit returned";
    for (ZRHandle play : plays) EXPECT_EQ(log_.Count(play, ZR_EV_PLAY_STOPPING), 1u);
    const ZRHandle after = ZRCliStartPlayUrl(url.c_str(), "", "", "", 0);
    EXPECT_EQ(after, 0) << "the library runs after its last end returned";
    ZRCliStopPlay(after);
    ZRCliStopPlay(inner_play.load());
    ZRCliUnInit();
    if (HasFailure()) break;
  }
}

// A device whose port accepts: the poll thread reports it reachable (60000).
// In that callback the application ends the library (and, in the second
// case, starts it again and opens a device) while another application thread
// is ending it and waits for that very poll thread. Both ends return, and
// nothing is left running.
TEST_F(LifecycleUnInit, EndFromAPollEventWhileAnotherThreadEnds) {
  struct Case {
    const char* name;
    bool start_again;
  };
  const Case cases[] = {{"an end", false}, {"an end, a start and a new device", true}};
  ASSERT_GT(device_.port(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order the two ends meet in varies: a few rounds.
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      Start();
      Ender other;
      std::atomic<bool> reachable{false};
      std::atomic<bool> inner_returned{false};
      log_.SetHook([&](const Event& e) {
        if (e.code != ZR_EV_DEVICE_REACHABLE || reachable.exchange(true)) return;
        other.Start();
        EXPECT_TRUE(other.ReturnedOrWaiting());
        ZRCliUnInit();
        if (c.start_again) {
          ZRCliInit();
          ZRCliCreateDevConnect("", "127.0.0.1", device_.port(), "u", "p");
        }
        inner_returned.store(true);
      });
      const ZRHandle handle = ZRCliCreateDevConnect("", "127.0.0.1", device_.port(), "u", "p");
      ASSERT_NE(handle, 0);
      EXPECT_TRUE(zrtest::WaitUntil([&] { return reachable.load(); }, 15000)) << "no 60000";
      EXPECT_TRUE(other.Ends()) << "ZRCliUnInit waits for ever";
      EXPECT_TRUE(zrtest::WaitUntil([&] { return inner_returned.load(); }, 30000))
          << "ZRCliUnInit in the callback waits for ever";
      other.Join();
      log_.SetHook(nullptr);
      ZRCliUnInit();  // the start inside the callback, if it happened
      EXPECT_TRUE(BackToStart()) << Counts();
      if (HasFailure()) return;
    }
  }
}

}  // namespace
