/*
 * Win32 synchronisation on standard C++. A critical section owns a heap-allocated recursive mutex.
 * Events and semaphores are KernelObject subclasses: Set or Release changes their state under the
 * inherited mutex_ and wakes waiters on changed_, while IsSignalled and OnAcquired tell the
 * inherited wait when a waiter may go on and what taking the object uses up. Handles are raw
 * object pointers, and each call checks the handle's kind with dynamic_cast.
 */
#include "platform/win32/sync.h"

#include "platform/win32/kernel_object.h"

void InitializeCriticalSection(CRITICAL_SECTION* section) {
  // Recursive, so a thread already inside may enter again; each Enter needs its own Leave.
  section->lock = std::make_unique<std::recursive_mutex>();
}
void DeleteCriticalSection(CRITICAL_SECTION* section) { section->lock.reset(); }
void EnterCriticalSection(CRITICAL_SECTION* section) { section->lock->lock(); }
void LeaveCriticalSection(CRITICAL_SECTION* section) { section->lock->unlock(); }
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section) {
  return section->lock->try_lock() ? TRUE : FALSE;
}

namespace {

class Event : public zrwin::KernelObject {
public:
  Event(bool manual, bool initial) : manual_(manual), signalled_(initial) {}
  void Set() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
    // A manual-reset event stays set, so every waiter may go; an auto-reset one clears on the
    // first acquirer, so one wake is enough.
    if (manual_) changed_.notify_all(); else changed_.notify_one();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
  }
  bool IsSignalled() const override { return signalled_; }
  void OnAcquired() override {
    if (!manual_) signalled_ = false;
  }

private:
  const bool manual_;
  bool signalled_;
};

class Semaphore : public zrwin::KernelObject {
public:
  Semaphore(LONG initial, LONG maximum) : count_(initial), maximum_(maximum) {}
  bool Release(LONG n, LONG* previous) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Written as a subtraction so that count_ + n cannot overflow: with maximum 5 and count 4, n =
    // 2 gives 4 > 3 and fails with nothing changed.
    if (n < 1 || count_ > maximum_ - n) return false;
    if (previous) *previous = count_;
    count_ += n;
    if (n == 1) changed_.notify_one(); else changed_.notify_all();
    return true;
  }
  bool IsSignalled() const override { return count_ > 0; }
  void OnAcquired() override { --count_; }

private:
  LONG count_;
  const LONG maximum_;
};

}  // namespace

HANDLE CreateEvent(void*, BOOL manual_reset, BOOL initial_state, const char*) {
  return new (std::nothrow) Event(manual_reset != 0, initial_state != 0);
}

BOOL SetEvent(HANDLE event) {
  auto* e = dynamic_cast<Event*>(event);
  if (!e) return FALSE;
  e->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto* e = dynamic_cast<Event*>(event);
  if (!e) return FALSE;
  e->Reset();
  return TRUE;
}

HANDLE CreateSemaphore(void*, LONG initial_count, LONG maximum_count, const char*) {
  if (maximum_count < 1 || initial_count < 0 || initial_count > maximum_count) return nullptr;
  return new (std::nothrow) Semaphore(initial_count, maximum_count);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count) {
  auto* s = dynamic_cast<Semaphore*>(semaphore);
  // FALSE both for a handle that is not a semaphore and for a refused release.
  return s && s->Release(release_count, previous_count) ? TRUE : FALSE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  if (!object) return WAIT_FAILED;
  return object->Wait(milliseconds);
}

BOOL CloseHandle(HANDLE object) {
  if (!object) return FALSE;
  object->Release();
  return TRUE;
}
