#pragma once
// Threads: start at once, wait for the end with WaitForSingleObject, close the
// handle with CloseHandle (a thread still running then runs on detached).
#include <cstddef>

#include "platform/win32/types.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(void* argument);

// Null when no thread could be started. Stack size and flags are ignored:
// every thread runs at once with the default stack.
HANDLE CreateThread(void* attributes, size_t stack_size, LPTHREAD_START_ROUTINE start,
                    void* argument, DWORD flags, DWORD* thread_id);
DWORD GetCurrentThreadId();
// The id of the thread behind a handle, 0 for null or another kind of object.
DWORD GetThreadId(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exit_code);
constexpr DWORD STILL_ACTIVE = 259;

namespace zrwin::test {
// The next CreateThread call fails (returns null), once.
void FailNextCreateThread();
// Thread objects not yet freed: a thread runs, or a handle to it is open.
int LiveThreadObjects();
}  // namespace zrwin::test
