#pragma once
// Critical sections, events, semaphores, waits and handle closing.
#include <memory>
#include <mutex>

#include "platform/win32/types.h"

// A recursive lock. Initialise before use, delete after the last use.
struct CRITICAL_SECTION {
  std::unique_ptr<std::recursive_mutex> lock;
};

void InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);

// Scoped hold of a critical section, for code that owns one as a field.
class CriticalSectionGuard {
public:
  explicit CriticalSectionGuard(CRITICAL_SECTION* section) : section_(section) {
    EnterCriticalSection(section_);
  }
  ~CriticalSectionGuard() { LeaveCriticalSection(section_); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
  CRITICAL_SECTION* section_;
};

// Events: manual-reset events stay signalled until reset; auto-reset events
// release one waiter and clear themselves. The attribute and name arguments
// are accepted and ignored. Null when the object cannot be made.
HANDLE CreateEvent(void* attributes, BOOL manual_reset, BOOL initial_state, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Counting semaphores; null when the counts are out of range (initial > maximum,
// maximum < 1) or the object cannot be made.
HANDLE CreateSemaphore(void* attributes, LONG initial_count, LONG maximum_count, const char* name);
// Fails, changing nothing, when the release would pass the maximum count.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count);

// Waits for an event, a semaphore count or a thread's end.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
BOOL CloseHandle(HANDLE object);
