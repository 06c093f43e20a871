/*
 * Builds and draws the device objects that every display shares: one-level textures, surfaces of
 * render targets, vertex buffers and the four-vertex quads, plus the binding of the Y, U and V
 * planes. Each creation helper goes through Made or MakeVertexBuffer, which on failure nulls the
 * out pointer and reports the HRESULT, so callers only test the bool and later release with
 * ReleaseInto. A quad is built from QuadCorners and QuadTexCoords, then copied into its buffer
 * under a lock by WriteQuadVertices.
 */
#include "media/d3d/display_device.h"

#include <cstring>

#include "media/d3d/pixel_shader.h"
#include "media/d3d/quad_vertex.h"
#include "media/d3d/render_debug.h"

// The HRESULT is passed as unsigned to fill the %x of the message.
void ReportFailure(const char* message, HRESULT hr) {
  RenderDebug()->Error(message, static_cast<unsigned>(hr));
}

namespace {

// The result of a call that makes *object: on failure it is left null and the
// failure reported.
template <typename T>
bool Made(HRESULT hr, T** object, const char* message) {
  if (SUCCEEDED(hr)) return true;
  *object = nullptr;
  ReportFailure(message, hr);
  return false;
}

}  // namespace

bool MakeTexture(IDirect3DDevice9* device, UINT width, UINT height, DWORD usage, D3DFORMAT format,
                 D3DPOOL pool, IDirect3DTexture9** texture) {
  // One mip level and no shared handle; the usage and pool decide whether it is lockable, a render
  // target or lost on reset.
  return Made(device->CreateTexture(width, height, 1, usage, format, pool, texture, nullptr),
              texture, "m_pDevice->CreateTexture failed!\nhr=%x");
}

bool SurfaceOf(IDirect3DTexture9* texture, IDirect3DSurface9** surface) {
  return Made(texture->GetSurfaceLevel(0, surface), surface,
              "m_pTexture[i]->GetSurfaceLevel failed!\nhr=%x");
}

bool CurrentTarget(IDirect3DDevice9* device, IDirect3DSurface9** target) {
  return Made(device->GetRenderTarget(0, target), target,
              "m_pDevice->GetRenderTarget failed!\nhr=%x");
}

// Example: in mode 2 the left-top corner samples (0, 0), the first row; in any other mode it
// samples (0, 1), the last row, so bottom-up rows appear upright.
const float (*QuadTexCoords(int mode))[2] {
  static const float kTopDown[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  static const float kBottomUp[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  return mode == 2 ? kTopDown : kBottomUp;
}

bool WriteQuadVertices(IDirect3DVertexBuffer9* vertices, const void* quad, size_t bytes,
                       DWORD lock_flags, bool report) {
  void* data = nullptr;
  // Offset and size 0 lock the whole buffer.
  HRESULT hr = vertices->Lock(0, 0, &data, lock_flags);
  if (FAILED(hr)) {
    if (report) ReportFailure("m_pVertices->Lock failed!\nhr=%x", hr);
    return false;
  }
  // The caller's byte count must fit the buffer; every caller passes the size of the same
  // four-vertex array the buffer was made for.
  std::memcpy(data, quad, bytes);
  hr = vertices->Unlock();
  if (FAILED(hr)) {
    if (report) ReportFailure("m_pVertices->Unlock failed!\nhr=%x", hr);
    return false;
  }
  return true;
}

bool WriteTex1Quad(IDirect3DVertexBuffer9* vertices, const RECT& rect, int mode, DWORD lock_flags) {
  const float(*uv)[2] = QuadTexCoords(mode);
  float xy[4][2];
  QuadCorners(rect, xy);
  QuadVertex1 quad[4];
  for (int i = 0; i < 4; ++i) quad[i] = {xy[i][0], xy[i][1], 0.0f, 1.0f, 0xFFFFFFFFu, uv[i][0], uv[i][1]};
  return WriteQuadVertices(vertices, quad, sizeof quad, lock_flags);
}

bool WriteTex3Quad(IDirect3DVertexBuffer9* vertices, const RECT& rect, int mode, DWORD lock_flags) {
  const float(*uv)[2] = QuadTexCoords(mode);
  float xy[4][2];
  QuadCorners(rect, xy);
  QuadVertex3 quad[4];
  for (int i = 0; i < 4; ++i) {
    quad[i] = {xy[i][0], xy[i][1], 0.0f, 1.0f, 0xFFFFFFFFu, {}};
    // All three coordinate pairs get the same uv, so the Y, U and V planes are sampled at the same
    // place of the picture.
    for (auto& pair : quad[i].uv) pair[0] = uv[i][0], pair[1] = uv[i][1];
  }
  return WriteQuadVertices(vertices, quad, sizeof quad, lock_flags);
}

namespace {

bool MakeVertexBuffer(IDirect3DDevice9* device, UINT bytes, DWORD usage, DWORD fvf, bool report,
                      IDirect3DVertexBuffer9** vertices) {
  // D3DPOOL_DEFAULT buffers do not survive a device reset, which is why the displays release them
  // in OnLostDevice and make them again in OnResetDevice.
  const HRESULT hr =
      device->CreateVertexBuffer(bytes, usage, fvf, D3DPOOL_DEFAULT, vertices, nullptr);
  if (FAILED(hr)) {
    *vertices = nullptr;
    if (report) ReportFailure("m_pDevice->CreateVertexBuffer failed!\nhr=%x", hr);
    return false;
  }
  return true;
}

// Dynamic and write-only because FollowQuad rewrites these quads with D3DLOCK_DISCARD whenever the
// mode or rectangle changes.
constexpr DWORD kMovingQuad = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;

}  // namespace

bool MakeTex1Quad(IDirect3DDevice9* device, const RECT& rect, int mode,
                  IDirect3DVertexBuffer9** vertices) {
  // The first write uses lock flags 0; if it fails, the buffer stays in *vertices and the
  // display's OnLostDevice releases it.
  return MakeVertexBuffer(device, 4 * sizeof(QuadVertex1), kMovingQuad, kFvfTex1, true, vertices) &&
         WriteTex1Quad(*vertices, rect, mode, 0);
}

bool MakeTex3Quad(IDirect3DDevice9* device, const RECT& rect, int mode,
                  IDirect3DVertexBuffer9** vertices) {
  return MakeVertexBuffer(device, 4 * sizeof(QuadVertex3), kMovingQuad, kFvfTex3, true, vertices) &&
         WriteTex3Quad(*vertices, rect, mode, 0);
}

bool MakeFixedQuad(IDirect3DDevice9* device, const void* quad, UINT bytes, DWORD fvf, bool report,
                   IDirect3DVertexBuffer9** vertices) {
  return MakeVertexBuffer(device, bytes, 0, fvf, report, vertices) &&
         WriteQuadVertices(*vertices, quad, bytes, 0, report);
}

void DrawQuadFan(IDirect3DDevice9* device, IDirect3DVertexBuffer9* vertices, UINT stride) {
  HRESULT hr = device->SetStreamSource(0, vertices, 0, stride);
  if (FAILED(hr)) ReportFailure("m_pDevice->SetStreamSource failed!\nhr=%x", hr);
  // A fan of two triangles uses the four vertices in corner order.
  hr = device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
  if (FAILED(hr)) ReportFailure("m_pDevice->DrawPrimitive FAILED!\nhr=%x", hr);
}

void DrawYuv420Planes(IDirect3DDevice9* device, const CShader_YUV420& shader,
                      IDirect3DTexture9* const planes[3], IDirect3DVertexBuffer9* vertices) {
  static const char* const kTags[3] = {"Y_TEX", "U_TEX", "V_TEX"};
  const UINT stages[3] = {shader.StageY(), shader.StageU(), shader.StageV()};
  // A failed stage is reported and the loop goes on; the quad is drawn regardless.
  for (int s = 0; s < 3; ++s) {
    const HRESULT hr = device->SetTexture(stages[s], planes[s]);
    if (FAILED(hr)) {
      RenderDebug()->Error("m_pDevice->SetTexture [%s] failed!\nhr=%x", kTags[s],
                           static_cast<unsigned>(hr));
    }
  }
  DrawQuadFan(device, vertices, sizeof(QuadVertex3));
}
