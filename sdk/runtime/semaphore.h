#pragma once
// Counting semaphores (maximum count 65535). Kept in a namespace: the POSIX
// functions of the same names live in the global one.
#include "platform/win32/sync.h"

namespace zr {
// 0, or -1 when it cannot be created.
int sem_create(int initial_count, HANDLE* semaphore);
void sem_close(HANDLE semaphore);
// Releases one count.
void sem_post(HANDLE semaphore);
// Waits without time limit.
void sem_wait(HANDLE semaphore);
}  // namespace zr
