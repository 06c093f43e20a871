/*
 * Computes each picture's wait from the anchor, then sleeps that wait, long waits in steps.
 */
#include "media/player/picture_pacer.h"

#include <algorithm>

int CPicturePacer::Due(uint32_t now, uint32_t timestamp) {
  if (first_) {
    first_ = false;
    anchor_tick_ = now;
    anchor_timestamp_ = timestamp;
    return 0;
  }
  // Signed 32-bit differences: both clocks wrap.
  const int32_t elapsed = static_cast<int32_t>(now - anchor_tick_);
  // For example, with anchor tick 1000 and timestamp 5000, a timestamp of 5040 at tick 1030 gives
  // elapsed 30, due 40, and a wait of 10.
  const int32_t due = static_cast<int32_t>(timestamp - anchor_timestamp_);
  if (elapsed < due) return static_cast<int>(static_cast<int64_t>(due) - elapsed);
  // Late, or the stream's clock jumped back.
  anchor_tick_ = now;
  anchor_timestamp_ = timestamp;
  return 0;
}

void CPicturePacer::Wait(int wait, const std::function<void(uint32_t)>& sleep,
                         const std::function<bool()>& keep_waiting) {
  if (wait < kMinSleep) return;
  if (wait <= kMaxSingleSleep) {
    sleep(static_cast<uint32_t>(wait));
    return;
  }
  // A wait of 750 sleeps seven steps of 100 and one of 50, asking keep_waiting before each.
  for (int left = wait; left > 0 && keep_waiting(); left -= kSleepStep)
    sleep(static_cast<uint32_t>(std::min(left, kSleepStep)));
}
