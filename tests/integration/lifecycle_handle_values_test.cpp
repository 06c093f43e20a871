// Handle values as an application sees them through the exports: a new play
// or device never gets the value of one whose events may still be delivered,
// and a device's events come only after ZRCliCreateDevConnect has returned
// its handle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "include/ZROnvif.h"
#include "sdk/device/dev_create_test.h"
#include "tests/support/loopback_port.h"
#include "tests/support/wait_until.h"

namespace {

constexpr int kWaitMs = 15000;

using zrtest::LoopbackPort;

// The application: it keeps state per handle and frees it on the handle's
// last event, as the header tells it to. The callback may hold one event of a
// chosen code in the callback until the test lets it go, so that the event is
// still being delivered while the test makes the next play or device.
class App {
public:
  static void Callback(void* user, ZRHandle handle, int code, int, int, const void*, int) {
    static_cast<App*>(user)->On(handle, code);
  }

  void HoldEvents(int code) {
    std::lock_guard<std::mutex> hold(lock_);
    held_code_ = code;
  }
  // The handle was returned to the application: from now on it owes events.
  void Returned(ZRHandle handle) {
    std::lock_guard<std::mutex> hold(lock_);
    owed_.insert(handle);
  }
  bool Owed(ZRHandle handle) {
    std::lock_guard<std::mutex> hold(lock_);
    return owed_.count(handle) != 0;
  }
  // Its last event came and its callback returned.
  void Settled(ZRHandle handle) {
    std::lock_guard<std::mutex> hold(lock_);
    owed_.erase(handle);
  }
  // Waits until an event of `handle` is held in the callback.
  bool WaitHeld(ZRHandle handle) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(kWaitMs),
                             [&] { return in_callback_.count(handle) != 0; });
  }
  // Lets the held event of `handle` go and waits until its callback returned.
  bool Let(ZRHandle handle) {
    std::unique_lock<std::mutex> hold(lock_);
    let_.insert(handle);
    changed_.notify_all();
    return changed_.wait_for(hold, std::chrono::milliseconds(kWaitMs),
                             [&] { return in_callback_.count(handle) == 0; });
  }
  void LetAll() {
    std::lock_guard<std::mutex> hold(lock_);
    held_code_ = 0;
    changed_.notify_all();
  }

private:
  void On(ZRHandle handle, int code) {
    std::unique_lock<std::mutex> hold(lock_);
    if (code != held_code_ || held_.count(handle)) return;
    held_.insert(handle);
    in_callback_.insert(handle);
    changed_.notify_all();
    changed_.wait_for(hold, std::chrono::milliseconds(kWaitMs),
                      [&] { return let_.count(handle) != 0 || held_code_ == 0; });
    in_callback_.erase(handle);
    changed_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  int held_code_ = 0;
  std::set<ZRHandle> owed_;
  std::set<ZRHandle> held_;         // each handle's event is held once
  std::set<ZRHandle> in_callback_;  // held right now
  std::set<ZRHandle> let_;
};

class HandleValues : public ::testing::Test {
protected:
  void SetUp() override {
    ZRCliInit();
    ZRCliSetCallback(&App::Callback, &app_);
  }
  void TearDown() override {
    dev_create::test::SetEnteredHook(nullptr);
    app_.LetAll();
    ZRCliUnInit();
    ZRCliSetCallback(nullptr, nullptr);
  }

  App app_;
};

constexpr int kRounds = 12;

// Each play's ZR_EV_PLAY_STOPPING is held in the callback while the next play
// starts: the new play's handle must not be the stopped one's, whose state
// the application frees only in that event.
TEST_F(HandleValues, ANewPlayNeverTakesTheValueOfAPlayWhoseStopIsOwed) {
  LoopbackPort camera(false);
  ASSERT_NE(camera.port(), 0);
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(camera.port()) + "/live";
  app_.HoldEvents(ZR_EV_PLAY_STOPPING);
  ZRHandle stopping = 0;
  for (int round = 0; round < kRounds; round++) {
    const ZRHandle play = ZRCliStartPlayUrl(url.c_str(), "", "admin", "admin", 0);
    ASSERT_NE(play, 0);
    EXPECT_FALSE(app_.Owed(play)) << "round " << round << ": play " << play
                                  << " got the value of a play whose ZR_EV_PLAY_STOPPING is owed";
    app_.Returned(play);
    if (stopping) {
      ASSERT_TRUE(app_.Let(stopping));
      app_.Settled(stopping);
    }
    ZRCliStopPlay(play);
    ASSERT_TRUE(app_.WaitHeld(play)) << "no ZR_EV_PLAY_STOPPING";
    stopping = play;
  }
  ASSERT_TRUE(app_.Let(stopping));
}

// A device's first event (60000 from its port's probe) is held in the
// callback while the device is released and the next one made.
TEST_F(HandleValues, ANewDeviceNeverTakesTheValueOfADeviceWhoseEventIsBeingDelivered) {
  LoopbackPort device(true);
  ASSERT_NE(device.port(), 0);
  app_.HoldEvents(ZR_EV_DEVICE_REACHABLE);
  ZRHandle current = ZRCliCreateDevConnect("", "127.0.0.1", device.port(), "admin", "admin");
  ASSERT_NE(current, 0);
  app_.Returned(current);
  for (int round = 0; round < kRounds; round++) {
    ASSERT_TRUE(app_.WaitHeld(current)) << "round " << round << ": no ZR_EV_DEVICE_REACHABLE";
    ZRCliReleaseDevConnect(current);
    const ZRHandle next = ZRCliCreateDevConnect("", "127.0.0.1", device.port(), "admin", "admin");
    ASSERT_NE(next, 0);
    EXPECT_FALSE(app_.Owed(next)) << "round " << round << ": device " << next
                                  << " got the value of a device whose event is being delivered";
    app_.Returned(next);
    ASSERT_TRUE(app_.Let(current));
    app_.Settled(current);
    current = next;
  }
  app_.LetAll();
  ZRCliReleaseDevConnect(current);
}

// The application stores the handle as the call returns and its callback
// reads it back. The making of the device is held up just before the call
// returns, as when the caller's thread is not scheduled there for a while
// (the pause is the condition under test): the device's first event, due
// meanwhile, must wait for the return.
std::atomic<ZRHandle> stored_device{0};
std::atomic<int> device_events{0};
std::atomic<int> before_return{0};

void HeldUpBeforeReturn(intptr_t) { std::this_thread::sleep_for(std::chrono::milliseconds(700)); }

void ReadsStoredHandle(void*, ZRHandle handle, int code, int, int, const void*, int) {
  if (code != ZR_EV_DEVICE_REACHABLE && code != ZR_EV_DEVICE_UNREACHABLE) return;
  // "After the return" cannot be seen closer than this from the caller's
  // side: a store the caller makes right after it has its moment to land.
  const bool stored = zrtest::WaitUntil([&] { return stored_device.load() == handle; }, 100);
  if (!stored) before_return.fetch_add(1);
  device_events.fetch_add(1);
}

TEST_F(HandleValues, ADevicesEventsComeAfterItsHandleIsReturned) {
  LoopbackPort device(true);
  ASSERT_NE(device.port(), 0);
  ZRCliSetCallback(&ReadsStoredHandle, nullptr);
  dev_create::test::SetEnteredHook(&HeldUpBeforeReturn);
  stored_device.store(ZRCliCreateDevConnect("", "127.0.0.1", device.port(), "admin", "admin"));
  dev_create::test::SetEnteredHook(nullptr);
  ASSERT_NE(stored_device.load(), 0);
  ASSERT_TRUE(zrtest::WaitUntil([&] { return device_events.load() > 0; }, kWaitMs))
      << "no reachability event";
  EXPECT_EQ(before_return.load(), 0) << "an event came before ZRCliCreateDevConnect returned";
  ZRCliReleaseDevConnect(stored_device.load());
}

}  // namespace
