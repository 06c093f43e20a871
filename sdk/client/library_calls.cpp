/*
 * Counts admitted library calls behind a gate that the start opens and the stop closes, so the
 * stop can wait for calls already under way.
 */
#include "sdk/client/library_calls.h"

#include <condition_variable>
#include <mutex>

#include "platform/win32/never_destroyed.h"

namespace {

struct Calls {
  std::mutex lock;
  std::condition_variable ended;  // with lock: the count fell to 0
  bool open = false;
  int under_way = 0;
};

Calls& calls() {
  static NeverDestroyed<Calls> state;
  return *state;
}

}  // namespace

LibraryCall::LibraryCall() {
  Calls& c = calls();
  std::lock_guard<std::mutex> hold(c.lock);
  // Decided once under the lock: a refused call is never counted, so its destructor must not
  // decrement.
  admitted_ = c.open;
  if (admitted_) ++c.under_way;
}

LibraryCall::~LibraryCall() {
  if (!admitted_) return;
  Calls& c = calls();
  std::lock_guard<std::mutex> hold(c.lock);
  // Only the drop to zero wakes the drain.
  if (--c.under_way == 0) c.ended.notify_all();
}

void LibraryCallsOpen() {
  Calls& c = calls();
  std::lock_guard<std::mutex> hold(c.lock);
  c.open = true;
}

void LibraryCallsClose() {
  Calls& c = calls();
  std::lock_guard<std::mutex> hold(c.lock);
  c.open = false;
}

void LibraryCallsDrain() {
  Calls& c = calls();
  std::unique_lock<std::mutex> hold(c.lock);
  c.ended.wait(hold, [&] { return c.under_way == 0; });
}
