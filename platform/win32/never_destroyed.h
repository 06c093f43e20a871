#pragma once
// A process-wide object that is never destroyed: built in static storage and
// left as it is when the process exits. A process may exit while the
// library's threads still run (it need not stop the library first), and
// destroying what they wait on or walk would hold up the exit (destroying a
// condition variable waits for its waiters; destroying a joinable std::thread
// aborts) or pull memory from under them. Static storage rather than the
// heap: unloading the library leaves nothing unreachable behind, except what
// the object itself still holds then (nothing, after the library's stop).
#include <new>
#include <utility>

#include "platform/win32/library_threads.h"

template <class T>
class NeverDestroyed {
public:
  template <class... Args>
  explicit NeverDestroyed(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  T* operator->() { return &get(); }
  T& operator*() { return get(); }

private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

// An object that owns memory of its own (which an unloaded library must give
// back) and is read by the library's threads: destroyed at exit or unload as
// an ordinary static object is, unless threads of the library may still run
// then (see library_threads.h: the one rule for what an exit leaves alone), in
// which case it is left as it is.
template <class T>
class DestroyedUnlessInUse {
public:
  template <class... Args>
  explicit DestroyedUnlessInUse(Args&&... args) : object_(std::forward<Args>(args)...) {}
  ~DestroyedUnlessInUse() {
    if (!LibraryThreadsMayRun()) object_->~T();
  }
  DestroyedUnlessInUse(const DestroyedUnlessInUse&) = delete;
  DestroyedUnlessInUse& operator=(const DestroyedUnlessInUse&) = delete;

  T& get() { return *object_; }
  T* operator->() { return &get(); }
  T& operator*() { return get(); }

private:
  NeverDestroyed<T> object_;
};
