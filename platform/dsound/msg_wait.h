#pragma once
// The wait the audio threads use. Nothing on this platform posts window
// messages to these threads, so the wake mask never wakes the caller: the
// call waits on its objects alone.
#include "platform/win32/types.h"

constexpr DWORD QS_ALLINPUT = 0x4FF;
constexpr DWORD QS_ALLEVENTS = 0x4BF;

// Waits until one object (wait_all false) or every object (wait_all true) is
// signalled; WAIT_OBJECT_0 + index, WAIT_TIMEOUT, or WAIT_FAILED.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                                DWORD milliseconds, DWORD wake_mask);
