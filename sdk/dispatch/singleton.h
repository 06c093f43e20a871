#pragma once
// One shared, reference-counted instance per class. The count and the instance
// change together under the class's lock; the last release deletes the
// instance after that lock is released, so a destructor that waits for a
// thread never holds it, and a GetInstance meanwhile makes a fresh instance.
#include <mutex>
#include <new>

template <class T>
class CSingleton {
public:
  virtual ~CSingleton() = default;

  // The instance, created on first use; null (with the count still taken)
  // when it cannot be allocated.
  static T* GetInstance() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (instance_) {
      ++count_;
      return instance_;
    }
    instance_ = new (std::nothrow) T();
    count_ = 1;
    return instance_;
  }

  static void ReleaseInstance() {
    T* old = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (--count_ <= 0) {
        count_ = 0;
        old = instance_;
        instance_ = nullptr;
      }
    }
    delete old;
  }

  // For tests and diagnostics.
  static int ReferenceCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

private:
  static inline std::mutex mutex_;
  static inline T* instance_ = nullptr;
  static inline int count_ = 0;
};
