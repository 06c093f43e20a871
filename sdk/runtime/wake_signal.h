#pragma once
// A counter of wake-ups that a thread can sleep on: it reads the count, looks
// for work, and when there is none waits until the count moves past what it
// read (so a wake-up between the look and the wait is never lost) or until
// its time-out.
#include <condition_variable>
#include <cstdint>
#include <mutex>

class WakeSignal {
public:
  void Wake() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++count_;
    }
    changed_.notify_all();
  }
  uint64_t Count() {
    std::lock_guard<std::mutex> hold(lock_);
    return count_;
  }
  // True when woken after `seen`, false at the time-out.
  bool WaitPast(uint64_t seen, uint32_t timeout_ms) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                             [&] { return count_ != seen; });
  }

private:
  std::mutex lock_;
  std::condition_variable changed_;
  uint64_t count_ = 0;
};
