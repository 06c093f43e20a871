#pragma once
// Test hooks of the Direct3D layer: make calls fail, lose the devices, change
// what the adapter reports, count calls. Not for production use. For a fake
// tick clock use zrwin::test::SetTickOffset (platform/win32/time.h).
#include <functional>

#include "platform/d3d9/d3dx9.h"

namespace zrd3d::test {

// The next `count` calls of the named operation fail with `hr` (and do nothing).
// Names are the operation names: "Direct3DCreate9" (answers null),
// "GetDeviceCaps" (IDirect3D9's and the device's), "GetAdapterDisplayMode",
// "CheckDeviceFormat", "CreateDevice", "TestCooperativeLevel", "Reset",
// "Present", "BeginScene", "EndScene", "Clear", "CreateTexture",
// "CreateVertexBuffer", "CreatePixelShader", "CreateStateBlock", "LockRect" (texture
// and surface), "UnlockRect", "Lock", "Unlock" (vertex buffer), "SetTexture",
// "SetStreamSource", "SetPixelShader", "SetFVF", "DrawPrimitive",
// "SetRenderTarget", "GetRenderTarget", "GetSurfaceLevel", "UpdateTexture",
// "GetRenderTargetData", "ColorFill", "SetRenderState",
// "D3DXGetShaderConstantTable", "GetConstantDesc", "SetDefaults", "SetFloatArray".
void FailNextCall(const char* name, HRESULT hr = E_FAIL, unsigned count = 1);

// Calls of the named operation (from the list above, failed ones included)
// since the last ResetHooks or ResetCallCounts.
unsigned CallCount(const char* name);
void ResetCallCounts();

// Every live device loses itself: its next Present answers D3DERR_DEVICELOST,
// then TestCooperativeLevel answers D3DERR_DEVICELOST `lost_checks` times and
// D3DERR_DEVICENOTRESET until a Reset succeeds. While lost, drawing does nothing.
void ForceDeviceLost(unsigned lost_checks = 0);

// Applied to every D3DCAPS9 the layer reports (adapter and device).
void SetCapsOverride(std::function<void(D3DCAPS9&)> edit);
// Decides CheckDeviceFormat: given the usage, resource type, format and the
// layer's own answer, returns the answer to give.
void SetFormatOverride(
    std::function<HRESULT(DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format, HRESULT real)>
        decide);
// Extra bytes at the end of every locked texture row (a driver with padded rows).
void SetPitchPadding(UINT bytes);

// Called with a texture's rows each time a write lock of it ends (before
// the upload): its width and height in texels, the pitch, the bytes.
using TextureWriteObserver =
    std::function<void(UINT width, UINT height, UINT pitch, const uint8_t* bytes)>;
void SetTextureWriteObserver(TextureWriteObserver observe);

// Clears every hook and count above.
void ResetHooks();

// Live default-pool resources and state blocks of all devices (what blocks Reset).
unsigned LiveDefaultResources();

}  // namespace zrd3d::test
