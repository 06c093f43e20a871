#pragma once
// Records the (handle, code, status, data) of every event the library's
// callback delivers, for a test or benchmark to wait on. Clear() forgets what came so
// far, so that a handle whose address comes back later is not mistaken.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "include/ZROnvif.h"

namespace zrtest {

class HandleEvents {
public:
  // A ZRCliCallback; `user` is the HandleEvents.
  static void Callback(void* user, ZRHandle handle, int code, int status, int, const void* data,
                       int length) {
    auto* self = static_cast<HandleEvents*>(user);
    std::lock_guard<std::mutex> hold(self->lock_);
    std::string text;
    if (data && length > 0) text.assign(static_cast<const char*>(data), static_cast<size_t>(length));
    self->seen_.push_back({handle, code, status, text});
    self->changed_.notify_all();
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    seen_.clear();
  }
  // The status of the first `code` event of `handle`, or `missing` after ms.
  int Wait(ZRHandle handle, int code, int ms, int missing = -12345) {
    std::unique_lock<std::mutex> hold(lock_);
    int status = missing;
    changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] {
      for (const Seen& s : seen_)
        if (s.handle == handle && s.code == code) {
          status = s.status;
          return true;
        }
      return false;
    });
    return status;
  }

  // Waits up to ms for a `code` event of `handle` whose data `accept` takes:
  // true when one came.
  bool WaitData(ZRHandle handle, int code, int ms, const std::function<bool(const std::string&)>& accept) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] {
      for (const Seen& s : seen_)
        if (s.handle == handle && s.code == code && accept(s.data)) return true;
      return false;
    });
  }

private:
  struct Seen {
    ZRHandle handle;
    int code;
    int status;
    std::string data;
  };
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
};

}  // namespace zrtest
