/*
 * Provides the blocking wait shared by all kernel object kinds: a condition-variable wait on their
 * signalled state.
 */
#include "platform/win32/kernel_object.h"

#include <chrono>

namespace zrwin {

DWORD KernelObject::Wait(DWORD milliseconds) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [this] { return IsSignalled(); };
    if (milliseconds == INFINITE) {
      changed_.wait(lock, ready);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
      return WAIT_TIMEOUT;
    }
    // Runs under the lock, so the signal is consumed before another waiter can see it.
    OnAcquired();
  }
  AfterWait();
  return WAIT_OBJECT_0;
}

}  // namespace zrwin
