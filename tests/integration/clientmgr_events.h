#pragma once
// Collects the application callbacks a play session makes (event 0x30000),
// and the fixture the client manager tests share.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "include/ZROnvif.h"
#include "sdk/clientmgr/clientmgr.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_env.h"
#include "sdk/runtime/app_callback.h"
#include "tests/support/wait_until.h"

namespace zrtest {

// Waits (bounded) until the process has no more than `threads` threads.
inline bool ThreadsBackTo(int threads, int ms) {
  return WaitUntil([threads] { return ProcessThreadCount() <= threads; }, ms);
}

struct PlayEvent {
  ZRHandle handle;
  int event;
  int status;
};

class PlayEvents {
public:
  static void Callback(void* user, ZRHandle handle, int event, int status, int, const void*, int) {
    auto* self = static_cast<PlayEvents*>(user);
    std::function<void(ZRHandle)> hook;
    {
      std::lock_guard<std::mutex> hold(self->lock_);
      hook = self->on_event_;
    }
    if (hook) hook(handle);  // like an application calling back into the library
    std::lock_guard<std::mutex> hold(self->lock_);
    self->events_.push_back({handle, event, status});
    self->changed_.notify_all();
  }
  // Waits (bounded) for the first event of `handle`; false on time-out.
  bool WaitFor(ZRHandle handle, int ms, PlayEvent* out) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] {
      for (const PlayEvent& e : events_)
        if (e.handle == handle) {
          if (out) *out = e;
          return true;
        }
      return false;
    });
  }
  // Waits (bounded) until `handle` has at least n events; its events so far.
  std::vector<PlayEvent> WaitForCount(ZRHandle handle, size_t n, int ms) {
    std::unique_lock<std::mutex> hold(lock_);
    std::vector<PlayEvent> of;
    changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] {
      of.clear();
      for (const PlayEvent& e : events_)
        if (e.handle == handle) of.push_back(e);
      return of.size() >= n;
    });
    return of;
  }
  size_t count() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_.size();
  }
  void OnEvent(std::function<void(ZRHandle)> hook) {
    std::lock_guard<std::mutex> hold(lock_);
    on_event_ = std::move(hook);
  }

private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<PlayEvent> events_;
  std::function<void(ZRHandle)> on_event_;
};

// A client manager made for the test, whose plays report to events_, and the
// process's thread count once it exists; the manager is shut down after the
// test. A fixture that skips does so before calling SetUp here.
class ClientmgrTest : public ::testing::Test {
protected:
  void SetUp() override {
    clientmgr_startup();
    ASSERT_NE(clientmgr_create(), nullptr);
    zr_app_callback_set(PlayEvents::Callback, &events_);
    // Counted after the start-up: with a NAT server set, the P2P service's
    // threads start there and live until shutdown.
    threads_ = ProcessThreadCount();
  }
  void TearDown() override {
    zr_app_callback_set(nullptr, nullptr);
    clientmgr_shutdown();
    temp_.reset();
  }
  // Waits (bounded) until the process has no more threads than at the start.
  bool ThreadsBack(int ms = 3000) { return ThreadsBackTo(threads_, ms); }
  // A fresh folder for the test's files in dir_, removed after the test.
  void MakeDir(const std::string& prefix) {
    temp_ = std::make_unique<TempDir>(prefix);
    ASSERT_TRUE(temp_->ok());
    dir_ = temp_->path();
  }

  PlayEvents events_;
  int threads_ = 0;
  std::string dir_;

private:
  std::unique_ptr<TempDir> temp_;
};

}  // namespace zrtest
