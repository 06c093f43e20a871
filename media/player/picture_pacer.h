#pragma once
// Paces pictures by their timestamps against the tick count: the first
// picture anchors the stream's clock to the tick count; a later picture is
// due when as many milliseconds have passed as its timestamp is ahead of the
// anchor. A late picture, or one whose timestamp went back, re-anchors.
#include <cstdint>
#include <functional>

class CPicturePacer {
public:
  // Waits under this are not slept; up to kMaxSingleSleep one sleep; longer
  // waits are slept in kSleepStep steps so that a stop ends them early.
  static constexpr int kMinSleep = 10;
  static constexpr int kMaxSingleSleep = 500;
  static constexpr int kSleepStep = 100;

  // Milliseconds until the picture is due (0: draw it now). Updates the
  // anchor on the first picture and whenever the picture is not ahead.
  int Due(uint32_t now, uint32_t timestamp);
  // The next picture anchors again.
  void Reset() { first_ = true; }

  bool first() const { return first_; }
  uint32_t anchor_tick() const { return anchor_tick_; }
  uint32_t anchor_timestamp() const { return anchor_timestamp_; }

  // Sleeps a wait as the rules above say; a long wait ends early once
  // keep_waiting answers false.
  static void Wait(int wait, const std::function<void(uint32_t)>& sleep,
                   const std::function<bool()>& keep_waiting);

private:
  bool first_ = true;
  uint32_t anchor_tick_ = 0;
  uint32_t anchor_timestamp_ = 0;
};
