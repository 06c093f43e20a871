#pragma once
// Thread, sleep, time and random helpers shared by the library's layers.
#include <cstdint>

#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "platform/win32/time.h"

// Start a thread running at once; null on failure.
HANDLE BeginThread(LPTHREAD_START_ROUTINE function, void* argument);
void CloseThreadHandle(HANDLE thread);
// Waits for the thread's end without time limit.
void WaitThreadEnd(HANDLE thread);

// The same wrappers under the names the lower layers use.
HANDLE thread_start(LPTHREAD_START_ROUTINE function, void* argument);
void thread_close(HANDLE thread);
void thread_join(HANDLE thread);
// Always 0; *out is the new thread's handle, or null when it could not start.
int thread_start_ex(HANDLE* out, int ignored, LPTHREAD_START_ROUTINE function, void* argument);
// Waits at most 5000 ms for the thread's end, then closes the handle either way.
void thread_join_timeout(HANDLE thread);

void SleepMs(DWORD milliseconds);
// Seeds the library's 15-bit generator from the tick count.
void SeedRandom();
// (rand() << 16) + rand() in unsigned 32-bit arithmetic, over the library's
// private 15-bit generator.
uint32_t Random32();
// The library's private 15-bit generator (0..32767), as the C library's was.
int Random15();
void SeedRandom15(uint32_t seed);
// Current system time: seconds since 1970 and the milliseconds part times 1000.
void GetTimeOfDay(long* seconds, long* microseconds);
