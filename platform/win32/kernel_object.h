#pragma once
// The common base of events, semaphores and threads: a waitable object with a
// reference count shared by its handles and, for threads, the running thread.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/win32/types.h"

namespace zrwin {

class KernelObject {
public:
  virtual ~KernelObject() = default;
  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // Waits until the object is signalled (consuming it where the object's kind
  // says so); WAIT_OBJECT_0 or WAIT_TIMEOUT.
  DWORD Wait(DWORD milliseconds);
  // Called after the object has been seen signalled by a waiter; kinds that
  // consume their signal (auto-reset events, semaphores) take it here.
  virtual void OnAcquired() {}
  virtual bool IsSignalled() const = 0;
  // Runs when a wait on the object succeeded, outside the object's lock.
  virtual void AfterWait() {}

protected:
  std::mutex mutex_;
  std::condition_variable changed_;

private:
  std::atomic<int> refs_{1};
};

}  // namespace zrwin
