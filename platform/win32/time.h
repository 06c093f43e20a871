#pragma once
// Sleeps and tick counts.
#include "platform/win32/types.h"

void Sleep(DWORD milliseconds);
// Milliseconds since an arbitrary start, monotonic; wraps at 2^32 like the
// original counter.
DWORD GetTickCount();
uint64_t GetTickCount64();

// The wall clock as the system reports it.
struct SYSTEMTIME {
  WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
void GetSystemTime(SYSTEMTIME* time);
// 100-nanosecond intervals since 1601-01-01 (UTC).
uint64_t GetSystemTimeAsFileTime();

namespace zrwin::test {
// Adds an offset to every tick count from now on (0 restores the real clock).
void SetTickOffset(int64_t milliseconds);
}  // namespace zrwin::test
