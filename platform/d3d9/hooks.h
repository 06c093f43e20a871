#pragma once
// Internal side of the test hooks (d3d9_test.h).
#include "platform/d3d9/d3d9.h"

namespace zrd3d {
// Counts a call of `name`; true (with *hr set) when the call is to fail.
bool HookFails(const char* name, HRESULT* hr);
// Applies the caps override, if any.
void ApplyCapsOverride(D3DCAPS9* caps);
HRESULT ApplyFormatOverride(DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format, HRESULT real);
UINT PitchPadding();
void ObserveTextureWrite(UINT width, UINT height, UINT pitch, const uint8_t* bytes);
}  // namespace zrd3d
