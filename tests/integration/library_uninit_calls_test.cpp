// Devices asked for around ZRCliUnInit. No NAT server is set, so a first P2P
// use would wait up to 5 s for the P2P service: from the start of
// ZRCliUnInit the calls that make devices answer 0 at once, a call already
// waiting is ended by it, and ZRCliUnInit is not held up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/ZROnvif.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Maker {
  const char* name;
  std::function<ZRHandle()> make;
};

std::vector<Maker> Makers() {
  return {
      {"ZRCCreateDeviceP2P", [] { return ZRCCreateDeviceP2P("PEER-1", "127.0.0.1", 0, "u", "p"); }},
      {"ZRCCreateDeviceP2P to a port", [] { return ZRCCreateDeviceP2P("PEER-1", "127.0.0.1", 80, "u", "p"); }},
      {"ZRCliCreateDevConnect", [] { return ZRCliCreateDevConnect("", "127.0.0.1", 80, "u", "p"); }},
      {"ZRCliCreateDevConnect by peer id", [] { return ZRCliCreateDevConnect("PEER-1", "127.0.0.1", 80, "u", "p"); }},
  };
}

struct Answer {
  std::string name;
  ZRHandle handle;
  Clock::duration took;
};

// Each maker, called from the event that ZRCliUnInit's stop of a play raises
// while it runs.
struct DuringUnInit {
  std::mutex lock;
  std::vector<Answer> answers;
  std::atomic<bool> asked{false};

  static void Callback(void* user, intptr_t, int code, int, int, const void*, int) {
    auto* self = static_cast<DuringUnInit*>(user);
    if (code != ZR_EV_PLAY_STOPPING || self->asked.exchange(true)) return;
    for (const Maker& m : Makers()) {
      const auto start = Clock::now();
      const ZRHandle handle = m.make();
      std::lock_guard<std::mutex> hold(self->lock);
      self->answers.push_back({m.name, handle, Clock::now() - start});
    }
  }
};

class LibraryUnInitCalls : public ::testing::Test {
protected:
  void SetUp() override {
    unsetenv("ZRONVIF_P2P_SERVER");
    // Counted after one start and stop: a sanitizer starts a thread of its
    // own with the process's first thread.
    ZRCliInit();
    ZRCliUnInit();
    threads_ = zrtest::ProcessThreadCount();
    fds_ = zrtest::ProcessFdCount();
  }
  void TearDown() override { ZRCliSetCallback(nullptr, nullptr); }
  bool BackToStart() const {
    return zrtest::WaitUntil(
        [&] { return zrtest::ProcessThreadCount() <= threads_ && zrtest::ProcessFdCount() <= fds_; }, 5000);
  }
  int threads_ = 0;
  int fds_ = 0;
};

TEST_F(LibraryUnInitCalls, DevicesAskedForDuringUnInitAreRefusedAtOnce) {
  DuringUnInit during;
  ZRCliInit();
  ZRCliSetCallback(&DuringUnInit::Callback, &during);
  // A play that never connects (nothing listens on port 1) is enough: its stop is reported.
  ASSERT_NE(ZRCliStartPlayUrl("rtsp://127.0.0.1:1/live", "", "", "", 0), 0);
  const auto start = Clock::now();
  ZRCliUnInit();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  ASSERT_TRUE(during.asked.load()) << "the play's stop was not reported during ZRCliUnInit";
  std::lock_guard<std::mutex> hold(during.lock);
  ASSERT_EQ(during.answers.size(), Makers().size());
  for (const Answer& a : during.answers) {
    EXPECT_EQ(a.handle, 0) << a.name;
    EXPECT_LT(a.took, std::chrono::seconds(1)) << a.name;
  }
  EXPECT_TRUE(BackToStart());
}

// A call that waits for the P2P service as ZRCliUnInit starts: ZRCliUnInit
// ends the wait (0) and is not held up by it; nothing of it is left.
TEST_F(LibraryUnInitCalls, AWaitingP2pDeviceIsEndedByUnInit) {
  for (const Maker& m : Makers()) {
    SCOPED_TRACE(m.name);
    ZRCliInit();
    std::atomic<pid_t> caller{0};
    std::atomic<bool> returned{false};
    ZRHandle handle = -1;
    Clock::time_point answered;
    std::thread call([&] {
      caller.store(zrtest::ThisThreadId());
      handle = m.make();
      answered = Clock::now();
      returned.store(true);
    });
    // Under way: the caller waits inside the call (or has answered already).
    zrtest::WaitUntil([&] {
      return returned.load() || (caller.load() != 0 && zrtest::ThreadBlockedSyscall(caller.load()) != -1);
    }, 5000);
    const auto start = Clock::now();
    ZRCliUnInit();
    const auto stopped = Clock::now();
    call.join();
    EXPECT_LT(stopped - start, std::chrono::seconds(3));
    EXPECT_LT(answered - start, std::chrono::seconds(3));
    // A device made before the stop began is the stop's to free: none is left.
    if (handle != 0) ZRCliReleaseDevConnect(handle);
    EXPECT_TRUE(BackToStart());
  }
}

}  // namespace
