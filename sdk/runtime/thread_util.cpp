/*
 * Wraps Win32 thread handles, sleeping and system time, and keeps one process-wide 15-bit linear
 * congruential generator in an atomic so every thread advances the same sequence.
 */
#include "sdk/runtime/thread_util.h"

#include <atomic>

namespace {
// The 15-bit linear congruential generator the library's random helpers were
// written for (the C library's rand() is wider here).
std::atomic<uint32_t> random_state{1};

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
}  // namespace

HANDLE BeginThread(LPTHREAD_START_ROUTINE function, void* argument) {
  return CreateThread(nullptr, 0, function, argument, 0, nullptr);
}

void CloseThreadHandle(HANDLE thread) {
  if (thread) CloseHandle(thread);
}

void WaitThreadEnd(HANDLE thread) {
  if (thread) WaitForSingleObject(thread, INFINITE);
}

HANDLE thread_start(LPTHREAD_START_ROUTINE function, void* argument) {
  return BeginThread(function, argument);
}

void thread_close(HANDLE thread) { CloseThreadHandle(thread); }

void thread_join(HANDLE thread) { WaitThreadEnd(thread); }

// The second argument is ignored and the result is 0 even when the thread failed to start; only
// *out shows that.
int thread_start_ex(HANDLE* out, int, LPTHREAD_START_ROUTINE function, void* argument) {
  HANDLE thread = BeginThread(function, argument);
  if (out) *out = thread;
  else CloseThreadHandle(thread);  // nobody could ever close it otherwise
  return 0;
}

void thread_join_timeout(HANDLE thread) {
  if (!thread) return;
  // The wait result is ignored; closing the handle afterwards does not end a thread still running.
  WaitForSingleObject(thread, 5000);
  CloseHandle(thread);
}

void SleepMs(DWORD milliseconds) { Sleep(milliseconds); }

void SeedRandom15(uint32_t seed) { random_state.store(seed, std::memory_order_relaxed); }

int Random15() {
  uint32_t state = random_state.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    // The compare-exchange retries with the latest state, so concurrent callers each consume a
    // distinct step.
    next = state * 214013u + 2531011u;
  } while (!random_state.compare_exchange_weak(state, next, std::memory_order_relaxed));
  // Bits 16 to 30 of the new state give 0..32767.
  return static_cast<int>((next >> 16) & 0x7FFF);
}

void SeedRandom() { SeedRandom15(GetTickCount()); }

uint32_t Random32() {
  uint32_t high = static_cast<uint32_t>(Random15());
  uint32_t low = static_cast<uint32_t>(Random15());
  // Each half is at most 0x7FFF, so no carry occurs and bits 15 and 31 of the result are always
  // zero.
  return (high << 16) + low;
}

void GetTimeOfDay(long* seconds, long* microseconds) {
  uint64_t now = GetSystemTimeAsFileTime();
  // FILETIME counts 100-ns intervals since 1601; subtracting the 1970 offset and dividing by 10^7
  // gives Unix seconds.
  if (seconds) *seconds = static_cast<long>((now - kUnixEpochAsFileTime) / 10000000ull);
  // Only millisecond resolution: a time 123.4567 ms into its second yields 123000.
  if (microseconds) *microseconds = static_cast<long>((now / 10000ull) % 1000ull * 1000ull);
}
