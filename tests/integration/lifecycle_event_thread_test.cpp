// A device's configuration replies come on the ONVIF layer's event thread. In
// the first one the application ends the library, starts it again and opens
// a second device: the first thread, stopped from its own callback, ends once
// that callback returns and delivers none of the second device's replies
// beside the new event thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "include/ZROnvif.h"
#include "tests/support/device_simcam.h"
#include "tests/support/needs.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

namespace {

struct App {
  zrtest::SimCam* cam = nullptr;
  std::mutex lock;
  std::set<pid_t> second_threads;  // threads that delivered the second device's replies
  std::atomic<pid_t> ended_on{0};
  std::atomic<ZRHandle> second{0};
  std::atomic<bool> configured{false};

  static void Callback(void* user, ZRHandle handle, int code, int, int, const void*, int) {
    static_cast<App*>(user)->On(handle, code);
  }

  void On(ZRHandle handle, int code) {
    // Reachability comes from the poll thread, not the event thread.
    if (code == ZR_EV_DEVICE_REACHABLE || code == ZR_EV_DEVICE_UNREACHABLE) return;
    if (second.load() != 0 && handle == second.load()) {
      {
        std::lock_guard<std::mutex> hold(lock);
        second_threads.insert(zrtest::ThisThreadId());
      }
      if (code == ZR_EV_CONFIG_COMPLETE) configured.store(true);
      return;
    }
    if (code != ZR_EV_PROFILES_READ || ended_on.load() != 0) return;
    ended_on.store(zrtest::ThisThreadId());
    ZRCliUnInit();
    ZRCliInit();
    ZRCliSetCallback(&App::Callback, this);
    second.store(ZRCliCreateDevConnect("", "127.0.0.1", cam->port(), "admin", "admin"));
  }
};

bool ThreadGone(pid_t tid) {
  struct stat st;
  return stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &st) != 0;
}

TEST(LifecycleEventThread, EndAndStartFromADeviceReplyLeaveOneEventThread) {
  ZR_SKIP_MISSING_IF(!zrtest::SimCamAvailable()) << "/usr/bin/python3 is absent: no simulated camera";
  zrtest::SimCam cam;
  ASSERT_TRUE(cam.Start());
  App app;
  app.cam = &cam;
  ZRCliInit();
  ZRCliSetCallback(&App::Callback, &app);
  ASSERT_NE(ZRCliCreateDevConnect("", "127.0.0.1", cam.port(), "admin", "admin"), 0);
  EXPECT_TRUE(zrtest::WaitUntil([&] { return app.second.load() != 0; }, 30000))
      << "no 80000, or no second device";
  EXPECT_TRUE(zrtest::WaitUntil([&] { return app.configured.load(); }, 30000))
      << "the second device is not configured";
  if (app.ended_on.load() != 0) {
    EXPECT_TRUE(zrtest::WaitUntil([&] { return ThreadGone(app.ended_on.load()); }, 10000))
        << "the thread stopped from its own callback runs on";
  }
  ZRCliSetCallback(nullptr, nullptr);
  ZRCliUnInit();
  std::lock_guard<std::mutex> hold(app.lock);
  EXPECT_EQ(app.second_threads.count(app.ended_on.load()), 0u)
      << "the thread stopped from its own callback went on delivering";
  EXPECT_EQ(app.second_threads.size(), 1u) << "the replies came on more than one thread";
}

}  // namespace
