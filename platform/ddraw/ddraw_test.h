#pragma once
// Test hooks of the DirectDraw layer: refuse formats and memory kinds, make
// calls fail, lose surfaces, count calls. Not for production use.
#include "platform/ddraw/ddraw.h"

namespace zrddraw::test {

// The next `count` calls of the named operation answer `hr` and do nothing.
// Names: "DirectDrawCreate", "SetCooperativeLevel", "CreateSurface",
// "CreateClipper", "SetHWnd", "SetClipper", "Lock", "Unlock", "Blt", "Restore".
// With DDERR_WASSTILLDRAWING this is a surface still busy `count` times.
void FailNextCall(const char* name, HRESULT hr = DDERR_GENERIC, unsigned count = 1);

// Calls of the named operation (failed ones included) since the last reset.
unsigned CallCount(const char* name);
// Surfaces created (primary and off-screen) since the last reset.
unsigned SurfacesCreated();

// Off-screen YV12 surfaces are refused (DDERR_INVALIDPIXELFORMAT).
void RefuseYV12(bool refuse);
// Surfaces asking for video memory are refused (DDERR_OUTOFVIDEOMEMORY).
void RefuseVideoMemory(bool refuse);
// The surface of the next call of "Lock" or "Blt" is lost before the call
// runs: that call and every later one on it answer DDERR_SURFACELOST until
// the surface is restored.
void LoseSurfaceAtNext(const char* name);
// Use XPutImage even where the server offers MIT-SHM.
void DisableShm(bool disable);

// Blits that reached the window, and how many of them went through MIT-SHM.
unsigned ImagesPut();
unsigned ImagesPutShm();

// Clears every hook and count above.
void ResetHooks();

}  // namespace zrddraw::test
