#include "sdk/runtime/uuid.h"

#include <sys/random.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

namespace {

// Seconds from the UUID epoch (1582-10-15) to 1970-01-01.
constexpr uint64_t kGregorianToUnixSeconds = 12219292800ull;

// The last timestamp handed out. Each new one is later than every earlier one,
// so no two texts of this process are alike even within one millisecond.
std::atomic<uint64_t> last_timestamp{0};

uint64_t NextTimestamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  const uint64_t clock = ((static_cast<uint64_t>(now.tv_sec) + kGregorianToUnixSeconds) * 1000u + ms) * 10000u;
  uint64_t last = last_timestamp.load(std::memory_order_relaxed);
  uint64_t next;
  do {
    next = clock > last ? clock : last + 1;
  } while (!last_timestamp.compare_exchange_weak(last, next, std::memory_order_relaxed));
  return next;
}

// Clock sequence and node bits: unpredictable, per thread.
uint32_t RandomWord() {
  uint32_t value;
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) {
    return value;
  }
  thread_local std::mt19937 fallback{std::random_device{}()};
  return static_cast<uint32_t>(fallback());
}

}  // namespace

int uuid_string_generate(char* buffer, size_t size) {
  if (!buffer || size < 37) return -1;
  const uint64_t timestamp = NextTimestamp();
  const uint32_t r1 = RandomWord();
  const uint32_t r2 = RandomWord();

  const unsigned time_low = static_cast<uint32_t>(timestamp);
  const unsigned time_mid = static_cast<uint32_t>(timestamp >> 32) & 0xFFFFu;
  const unsigned time_hi_and_version = (static_cast<uint32_t>(timestamp >> 48) & 0x0FFFu) | 0x1000u;
  const unsigned clock_seq = ((r1 >> 16) & 0x3FFFu) | 0x8000u;
  const unsigned node_high = (r1 | 0x100u) & 0xFFFFu;
  const unsigned node_low = r2;

  std::memset(buffer, 0, size);
  std::snprintf(buffer, 37, "%08x-%04x-%04x-%04x-%04x%08x", time_low, time_mid, time_hi_and_version,
                clock_seq, node_high, node_low);
  return 0;
}
