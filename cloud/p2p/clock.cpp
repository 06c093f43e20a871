/*
 * Holds a process-wide time scale and offset as atomics, readable from any thread without locks
 * and changed by the test setters. Wall time adds only the offset. Tick time multiplies the time
 * run since scale_base_us by the scale, then adds the offset. Waits divide by the scale: at scale
 * 10, 5 s of real time advance ticks by 50 s, and sleep_ms(1000) sleeps 100 ms.
 */
#include "cloud/p2p/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "cloud/p2p/p2p_test.h"

namespace p2p {

namespace {
std::atomic<double> time_scale{1.0};
std::atomic<int64_t> offset_us{0};

int64_t real_wall_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Scaled time counts from the first use so its values stay near wall time.
const int64_t scale_base_us = real_wall_us();
}  // namespace

int64_t wall_now_us() { return real_wall_us() + offset_us.load(); }

int64_t tick_now_us() {
  const int64_t run = real_wall_us() - scale_base_us;
  return scale_base_us + static_cast<int64_t>(static_cast<double>(run) * time_scale.load()) +
         offset_us.load();
}

int scaled_ms(int64_t ms) {
  if (ms <= 0) return 0;
  const auto scaled = static_cast<int64_t>(static_cast<double>(ms) / time_scale.load());
  // Example: 5 ms at scale 10 gives 0.5, truncated to 0, then raised to 1, so a requested wait
  // never becomes a busy loop.
  return scaled < 1 ? 1 : static_cast<int>(scaled);
}

void sleep_ms(int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(scaled_ms(ms))); }

namespace test {
// A zero or negative scale falls back to 1, keeping the division in scaled_ms defined.
void SetTimeScale(double scale) { time_scale.store(scale > 0 ? scale : 1.0); }
double TimeScale() { return time_scale.load(); }
void SetWallClockOffset(int64_t milliseconds) { offset_us.store(milliseconds * 1000); }
}  // namespace test

}  // namespace p2p
