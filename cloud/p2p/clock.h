#pragma once
// Time for the P2P service. Message times and round trips use the wall clock
// (with the test offset); every interval and wait runs through the time scale
// so tests can shorten them.
#include <cstdint>

namespace p2p {

// Wall time in microseconds since the epoch, plus the test offset.
int64_t wall_now_us();
inline uint32_t wall_seconds() { return static_cast<uint32_t>(wall_now_us() / 1000000); }

// The interval clock in microseconds: runs `scale` times faster than the wall
// clock and moves with the offset, so a clock set back is seen as going back.
int64_t tick_now_us();
inline int64_t tick_now_s() { return tick_now_us() / 1000000; }

// A wait of `ms` milliseconds as it runs under the time scale (at least 1
// when ms > 0).
int scaled_ms(int64_t ms);
// Sleeps `ms` milliseconds under the time scale.
void sleep_ms(int64_t ms);

}  // namespace p2p
