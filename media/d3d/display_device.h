#pragma once
// The device objects every display makes and draws with: textures, vertex
// buffers, the quads, the surfaces of render targets. Each failure is
// reported with the message the displays share.
#include <cstddef>
#include <cstdint>

#include "platform/d3d9/d3d9.h"
#include "platform/gdi/gdi.h"

// One-level texture in `pool`; a failure is reported ("m_pDevice->CreateTexture
// failed!\nhr=%x"), leaves *texture null and answers false.
bool MakeTexture(IDirect3DDevice9* device, UINT width, UINT height, DWORD usage, D3DFORMAT format,
                 D3DPOOL pool, IDirect3DTexture9** texture);

// Level 0 of a render-target texture ("m_pTexture[i]->GetSurfaceLevel
// failed!\nhr=%x") and the device's current render target
// ("m_pDevice->GetRenderTarget failed!\nhr=%x"); on failure the result is null.
bool SurfaceOf(IDirect3DTexture9* texture, IDirect3DSurface9** surface);
bool CurrentTarget(IDirect3DDevice9* device, IDirect3DSurface9** target);

// Texture coordinates of the quad corners (left-top, right-top, right-bottom,
// left-bottom): mode 2 draws rows top-down, any other mode flipped.
const float (*QuadTexCoords(int mode))[2];

// Writes a quad into its vertex buffer; lock and unlock failures are reported
// (when `report`) and answer false.
bool WriteQuadVertices(IDirect3DVertexBuffer9* vertices, const void* quad, size_t bytes,
                       DWORD lock_flags, bool report = true);

// The one- and three-texture-pair quads over rect (all pairs equal), for the
// orientation mode.
bool WriteTex1Quad(IDirect3DVertexBuffer9* vertices, const RECT& rect, int mode, DWORD lock_flags);
bool WriteTex3Quad(IDirect3DVertexBuffer9* vertices, const RECT& rect, int mode, DWORD lock_flags);

// A quad that follows the display's rectangle and mode (D3DUSAGE_DYNAMIC |
// D3DUSAGE_WRITEONLY), written once; failures reported, *vertices null.
bool MakeTex1Quad(IDirect3DDevice9* device, const RECT& rect, int mode,
                  IDirect3DVertexBuffer9** vertices);
bool MakeTex3Quad(IDirect3DDevice9* device, const RECT& rect, int mode,
                  IDirect3DVertexBuffer9** vertices);

// A quad of an intermediate pass (no usage flags) holding `bytes` of
// vertices, written once; failures reported when `report`. On a failed write
// the buffer stays in *vertices for its owner to release.
bool MakeFixedQuad(IDirect3DDevice9* device, const void* quad, UINT bytes, DWORD fvf, bool report,
                   IDirect3DVertexBuffer9** vertices);

// Draws a quad as a triangle fan from its vertex buffer; failures are reported.
void DrawQuadFan(IDirect3DDevice9* device, IDirect3DVertexBuffer9* vertices, UINT stride);

class CShader_YUV420;
// The Y, U and V plane textures on the YUV 4:2:0 shader's stages, then the
// TEX3 quad; failures are reported.
void DrawYuv420Planes(IDirect3DDevice9* device, const CShader_YUV420& shader,
                      IDirect3DTexture9* const planes[3], IDirect3DVertexBuffer9* vertices);

// Reports a failed call with its message (which takes the HRESULT as %x).
void ReportFailure(const char* message, HRESULT hr);

// Releases a device object and forgets it.
template <typename T>
void ReleaseInto(T** object) {
  if (*object) (*object)->Release();
  *object = nullptr;
}
