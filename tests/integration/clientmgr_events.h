#pragma once
// Collects the application callbacks a play session makes (event 0x30000).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <thread>

#include "include/ZROnvif.h"
#include "tests/support/test_env.h"

namespace zrtest {

// Waits (bounded) until the process has no more than `threads` threads.
inline bool ThreadsBackTo(int threads, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (ProcessThreadCount() > threads) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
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

}  // namespace zrtest
