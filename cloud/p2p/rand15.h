#pragma once
// The service's own 15-bit random numbers, so that ranges computed as
// a + r * (b - a) / 32768 keep their spread (the C library's rand is 31-bit).
#include <cstdint>

namespace p2p {

void rand15_seed(uint32_t seed);
// Seeds from the microseconds of the system time.
void rand15_seed_from_time();
int rand15();  // 0..32767
// a + rand15() * (b - a) / 32768, truncated.
int rand_range(int a, int b);

}  // namespace p2p
