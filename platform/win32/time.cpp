/*
 * Tick counts come from the steady clock in milliseconds plus a test offset. The system-time calls
 * read the realtime clock and turn it into SYSTEMTIME fields in UTC or into 100-nanosecond units.
 */
#include "platform/win32/time.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace {
std::atomic<int64_t> tick_offset{0};

int64_t MonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

void Sleep(DWORD milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint64_t GetTickCount64() { return static_cast<uint64_t>(MonotonicMs() + tick_offset.load()); }

// Keeps the low 32 bits, so the count wraps to 0 after 4294967295.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

uint64_t GetSystemTimeAsFileTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Seconds times 10,000,000 plus nanoseconds / 100 gives 100-nanosecond units; the constant moves
  // the count from the Unix epoch to the 1601 start.
  return static_cast<uint64_t>(now.tv_sec) * 10000000ull + static_cast<uint64_t>(now.tv_nsec) / 100 +
         116444736000000000ull;
}

void GetSystemTime(SYSTEMTIME* time) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  gmtime_r(&now.tv_sec, &parts);
  time->wYear = static_cast<WORD>(parts.tm_year + 1900);
  time->wMonth = static_cast<WORD>(parts.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
  time->wDay = static_cast<WORD>(parts.tm_mday);
  time->wHour = static_cast<WORD>(parts.tm_hour);
  time->wMinute = static_cast<WORD>(parts.tm_min);
  time->wSecond = static_cast<WORD>(parts.tm_sec);
  time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

namespace zrwin::test {
void SetTickOffset(int64_t milliseconds) { tick_offset.store(milliseconds); }
}  // namespace zrwin::test
