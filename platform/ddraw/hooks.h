#pragma once
// Internal side of the test hooks (ddraw_test.h).
#include "platform/ddraw/ddraw.h"

namespace zrddraw {
// Counts a call of `name`; true (with *hr set) when the call is to fail.
bool HookFails(const char* name, HRESULT* hr);
// True once for the call that is to find its surface lost.
bool HookLosesSurface(const char* name);
bool HookRefusesYV12();
bool HookRefusesVideoMemory();
bool HookDisablesShm();
void CountSurfaceCreated();
void CountImagePut(bool shm);
}  // namespace zrddraw
