#pragma once
// Releases a COM-style interface pointer (anything with Release()) and clears it.
#include "platform/win32/types.h"

// The release result; 0 when the pointer was already null.
template <class Interface>
ULONG ReleaseInterface(Interface** pointer) {
  if (!pointer || !*pointer) return 0;
  const ULONG result = static_cast<ULONG>((*pointer)->Release());
  *pointer = nullptr;
  return result;
}
