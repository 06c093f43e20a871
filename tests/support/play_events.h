#pragma once
// For tests that play through the exports: the application's callback
// recording which (handle, code) pairs arrived, and a bounded poll.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "include/ZROnvif.h"
#include "sdk/clientmgr/clientmgr.h"
#include "sdk/dispatch/client_callback.h"
#include "tests/support/wait_until.h"

namespace zrtest {

class PlayEvents {
public:
  static void Callback(void* user, ZRHandle h, int code, int, int, const void*, int) {
    auto* self = static_cast<PlayEvents*>(user);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->seen_.insert({h, code});
    self->changed_.notify_all();
  }
  bool Wait(ZRHandle h, int code, int ms) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms),
                             [&] { return seen_.count({h, code}) > 0; });
  }

private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::set<std::pair<ZRHandle, int>> seen_;
};

// The library as an application starts it (with a client manager when there
// is none yet), its events going to `events`; undone in reverse when destroyed.
class ExportsSession {
public:
  explicit ExportsSession(PlayEvents* events) {
    ZRCliInit();
    if (!clientmgr_default()) {
      clientmgr_startup();
      own_manager_ = true;
      ok_ = clientmgr_create() != nullptr;
    }
    ZRCliSetCallback(&PlayEvents::Callback, events);
    queue_ = CSingleton<CClientCallback>::GetInstance();
  }
  ~ExportsSession() {
    ZRCliSetCallback(nullptr, nullptr);
    if (queue_) CSingleton<CClientCallback>::ReleaseInstance();
    if (own_manager_) clientmgr_shutdown();
    ZRCliUnInit();
  }
  ExportsSession(const ExportsSession&) = delete;
  ExportsSession& operator=(const ExportsSession&) = delete;
  bool ok() const { return ok_; }

private:
  CClientCallback* queue_ = nullptr;
  bool own_manager_ = false;
  bool ok_ = true;
};

// True as soon as done() is, at most ms.
template <typename F>
bool PollFor(F done, int ms) {
  return WaitUntil(done, ms);
}

}  // namespace zrtest
