/*
 * A linear congruential generator shared by all threads: each call advances one atomic state with
 * a compare-and-swap loop and returns bits 16 to 30.
 */
#include "cloud/p2p/rand15.h"

#include <atomic>
#include <chrono>

namespace p2p {

namespace {
std::atomic<uint32_t> state{1};
}

void rand15_seed(uint32_t seed) { state.store(seed); }

void rand15_seed_from_time() {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  rand15_seed(static_cast<uint32_t>(us % 1000000));
}

int rand15() {
  uint32_t current = state.load(), next;
  do {
    next = current * 214013u + 2531011u;
  } while (!state.compare_exchange_weak(current, next));
  return static_cast<int>((next >> 16) & 0x7FFF);
}

int rand_range(int a, int b) {
  // Example: rand_range(10, 20) with 16384 gives 15; when b > a, b itself is never returned.
  return a + static_cast<int>((static_cast<int64_t>(rand15()) * (b - a)) / 32768);
}

}  // namespace p2p
