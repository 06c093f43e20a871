#include "sdk/runtime/handle_values.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unordered_set>

#include "platform/win32/never_destroyed.h"

namespace {

// Far from the small numbers a caller may try as a handle it never got.
constexpr intptr_t kFirstHandle = 0x10000;
std::atomic<intptr_t> next_handle{kFirstHandle};

struct Holds {
  std::mutex lock;
  std::condition_variable announced;
  std::unordered_multiset<intptr_t> held;
};

// Kept at exit: a library thread may still wait on it while the process ends.
Holds& holds() {
  static NeverDestroyed<Holds> state;
  return *state;
}

}  // namespace

intptr_t zr_handle_new() { return next_handle.fetch_add(1); }

void zr_handle_hold(intptr_t handle) {
  Holds& h = holds();
  std::lock_guard<std::mutex> guard(h.lock);
  h.held.insert(handle);
}

void zr_handle_announce(intptr_t handle) {
  Holds& h = holds();
  {
    std::lock_guard<std::mutex> guard(h.lock);
    auto it = h.held.find(handle);
    if (it == h.held.end()) return;
    h.held.erase(it);
  }
  h.announced.notify_all();
}

void zr_handle_wait_announced(intptr_t handle) {
  Holds& h = holds();
  std::unique_lock<std::mutex> guard(h.lock);
  h.announced.wait(guard, [&] { return h.held.count(handle) == 0; });
}
