#pragma once
// Records every event the library's callback delivers, with its parameter and
// data, for a test to wait on and look through. A hook, when set, runs on the
// library's thread before the event is recorded, like an application calling
// back into the library from its callback.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "include/ZROnvif.h"

namespace zrtest {

struct LoggedEvent {
  ZRHandle handle;
  int code, status, param;
  std::string data;  // the bytes delivered, as delivered
};

class EventLog {
public:
  // A ZRCliCallback; `user` is the EventLog.
  static void Callback(void* user, ZRHandle handle, int code, int status, int param, const void* data,
                       int length) {
    auto* self = static_cast<EventLog*>(user);
    LoggedEvent e{handle, code, status, param,
                  data && length > 0 ? std::string(static_cast<const char*>(data), length) : ""};
    std::function<void(const LoggedEvent&)> hook;
    {
      std::lock_guard<std::mutex> hold(self->lock_);
      hook = self->hook_;
    }
    if (hook) hook(e);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->events_.push_back(std::move(e));
    self->changed_.notify_all();
  }
  // Waits up to `ms` for the first `code` event of `handle`.
  bool Wait(ZRHandle handle, int code, int ms, LoggedEvent* out = nullptr) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] {
      for (const LoggedEvent& e : events_)
        if (e.handle == handle && e.code == code) {
          if (out) *out = e;
          return true;
        }
      return false;
    });
  }
  size_t Count(ZRHandle handle, int code) {
    std::lock_guard<std::mutex> hold(lock_);
    size_t n = 0;
    for (const LoggedEvent& e : events_) n += e.handle == handle && e.code == code;
    return n;
  }
  std::vector<LoggedEvent> Of(ZRHandle handle) {
    return Matching([handle](const LoggedEvent& e) { return e.handle == handle; });
  }
  // Every `code` event, whatever its handle.
  std::vector<LoggedEvent> WithCode(int code) {
    return Matching([code](const LoggedEvent& e) { return e.code == code; });
  }
  // Handles are addresses: a later object may get an earlier one's.
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    events_.clear();
  }
  void SetHook(std::function<void(const LoggedEvent&)> hook) {
    std::lock_guard<std::mutex> hold(lock_);
    hook_ = std::move(hook);
  }

private:
  std::vector<LoggedEvent> Matching(const std::function<bool(const LoggedEvent&)>& wanted) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<LoggedEvent> out;
    for (const LoggedEvent& e : events_)
      if (wanted(e)) out.push_back(e);
    return out;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<LoggedEvent> events_;
  std::function<void(const LoggedEvent&)> hook_;
};

}  // namespace zrtest
