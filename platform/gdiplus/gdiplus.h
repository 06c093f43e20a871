#pragma once
// The GDI+ start-up and shut-down calls. Drawing needs no start-up here; the
// calls keep GDI+'s contract (a token per start-up, each shut down once).
#include <cstdint>

#include "platform/win32/types.h"

namespace Gdiplus {
enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  WrongState = 8,
  UnknownImageFormat = 13
};
using DebugEventProc = void (*)(int level, char* message);
struct GdiplusStartupInput {
  uint32_t GdiplusVersion = 1;
  DebugEventProc DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput {
  void* NotificationHook = nullptr;
  void* NotificationUnhook = nullptr;
};
__attribute__((visibility("default"))) Status GdiplusStartup(uintptr_t* token,
                                                             const GdiplusStartupInput* input,
                                                             GdiplusStartupOutput* output);
__attribute__((visibility("default"))) void GdiplusShutdown(uintptr_t token);
// Tokens handed out and not yet shut down.
__attribute__((visibility("default"))) unsigned LiveGdiplusTokens();
}  // namespace Gdiplus
