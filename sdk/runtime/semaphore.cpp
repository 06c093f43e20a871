/*
 * Thin wrappers over Win32 counting semaphores in namespace zr; each call ignores a null handle,
 * and waits block without time limit.
 */
#include "sdk/runtime/semaphore.h"

namespace zr {

namespace {
constexpr LONG kMaximumCount = 65535;
}

int sem_create(int initial_count, HANDLE* semaphore) {
  if (!semaphore) return -1;
  *semaphore = CreateSemaphore(nullptr, initial_count, kMaximumCount, nullptr);
  return *semaphore ? 0 : -1;
}

void sem_close(HANDLE semaphore) {
  if (semaphore) CloseHandle(semaphore);
}

void sem_post(HANDLE semaphore) {
  if (semaphore) ReleaseSemaphore(semaphore, 1, nullptr);
}

void sem_wait(HANDLE semaphore) {
  if (semaphore) WaitForSingleObject(semaphore, INFINITE);
}

}  // namespace zr
