#include "platform/dsound/msg_wait.h"

#include "platform/win32/sync.h"
#include "platform/win32/time.h"

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                                DWORD milliseconds, DWORD wake_mask) {
  if (count == 0 || !handles) {
    // Only messages could wake the caller, and none ever come.
    if (milliseconds == INFINITE) return WAIT_FAILED;
    Sleep(milliseconds);
    return WAIT_TIMEOUT;
  }
  if (count == 1) return WaitForSingleObject(handles[0], milliseconds);
  if (wait_all) {
    // The waits are taken one after the other; every caller here waits on
    // objects that stay signalled once set.
    uint64_t start = GetTickCount64();
    for (DWORD i = 0; i < count; ++i) {
      DWORD left = INFINITE;
      if (milliseconds != INFINITE) {
        uint64_t spent = GetTickCount64() - start;
        left = spent >= milliseconds ? 0 : static_cast<DWORD>(milliseconds - spent);
      }
      DWORD r = WaitForSingleObject(handles[i], left);
      if (r != WAIT_OBJECT_0) return r;
    }
    return WAIT_OBJECT_0;
  }
  uint64_t start = GetTickCount64();
  for (;;) {
    for (DWORD i = 0; i < count; ++i) {
      DWORD r = WaitForSingleObject(handles[i], 0);
      if (r == WAIT_OBJECT_0) return WAIT_OBJECT_0 + i;
      if (r == WAIT_FAILED) return WAIT_FAILED;
    }
    if (milliseconds != INFINITE && GetTickCount64() - start >= milliseconds) return WAIT_TIMEOUT;
    Sleep(1);
  }
}
