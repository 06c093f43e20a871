#pragma once
// Stops a thread that waits on a notification event: the flag goes first, and
// the thread checks it after every wake, so it ends even when the buffer has
// stopped and no notification will come.
#include <atomic>
#include <cstdint>

#include "platform/win32/sync.h"

inline void StopNotifiedThread(std::atomic<uint8_t>& running, HANDLE event, HANDLE& thread) {
  running = 0;
  if (!thread) return;
  SetEvent(event);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  thread = nullptr;
}
