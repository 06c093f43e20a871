/*
 * Holds the free functions each display uses to move data to the device. Picture rows are copied
 * into a locked texture, quad vertices are computed from a rectangle and an orientation mode and
 * written into a locked vertex buffer, and a quad is drawn as a two-triangle fan. Lock and Unlock
 * failures go to RenderDebug()->Error with the HRESULT.
 */
#include "media/d3d/display_upload.h"

#include <cstring>

#include "media/d3d/pixel_shader.h"
#include "media/d3d/quad_vertex.h"
#include "media/d3d/render_debug.h"
#include "media/render/copy_block.h"

void CopyRows(uint8_t* dest, int pitch, const uint8_t* source, int row_bytes, int rows, int size) {
  // Equal pitch means the locked rows are contiguous, so all size bytes go in one copy. For
  // example, 640-byte rows in a 704-byte pitch take the loop instead, skipping 64 padding bytes
  // after each row.
  if (pitch == row_bytes) {
    CopyBlock64(dest, source, static_cast<size_t>(size));
    return;
  }
  for (int r = 0; r < rows; ++r) {
    CopyBlock64(dest, source, static_cast<size_t>(row_bytes));
    dest += pitch;
    source += row_bytes;
  }
}

// Returns one of two static 4x2 tables, so the pointer stays valid after return; the second table
// swaps v between 0 and 1, flipping the picture vertically.
const float (*QuadTexCoords(int mode))[2] {
  static const float kTopDown[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  static const float kBottomUp[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  return mode == 2 ? kTopDown : kBottomUp;
}

bool WriteQuadVertices(IDirect3DVertexBuffer9* vertices, const void* quad, size_t bytes,
                       DWORD lock_flags) {
  void* data = nullptr;
  // Offset and size 0 lock the whole buffer, so bytes must not exceed the buffer's size.
  HRESULT hr = vertices->Lock(0, 0, &data, lock_flags);
  if (FAILED(hr)) {
    RenderDebug()->Error("m_pVertices->Lock failed!\nhr=%x", static_cast<unsigned>(hr));
    return false;
  }
  std::memcpy(data, quad, bytes);
  hr = vertices->Unlock();
  if (FAILED(hr)) {
    RenderDebug()->Error("m_pVertices->Unlock failed!\nhr=%x", static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

bool WriteTex1Quad(IDirect3DVertexBuffer9* vertices, const RECT& rect, int mode, DWORD lock_flags) {
  const float(*uv)[2] = QuadTexCoords(mode);
  float xy[4][2];
  QuadCorners(rect, xy);
  QuadVertex1 quad[4];
  // Each corner gets z 0, rhw 1, a white diffuse colour and its texture coordinate pair.
  for (int i = 0; i < 4; ++i) quad[i] = {xy[i][0], xy[i][1], 0.0f, 1.0f, 0xFFFFFFFFu, uv[i][0], uv[i][1]};
  return WriteQuadVertices(vertices, quad, sizeof quad, lock_flags);
}

bool UploadPicture(IDirect3DTexture9* texture, const uint8_t* picture, int row_bytes, int rows) {
  D3DLOCKED_RECT locked = {};
  // D3DLOCK_DISCARD lets the previous contents be dropped, so each upload must cover the whole
  // picture.
  HRESULT hr = texture->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD);
  if (FAILED(hr)) {
    RenderDebug()->Error("m_pTexture[%d]->LockRect FAILED!\nhr=%x", 0, static_cast<unsigned>(hr));
    return false;
  }
  CopyRows(static_cast<uint8_t*>(locked.pBits), locked.Pitch, picture, row_bytes, rows,
           row_bytes * rows);
  hr = texture->UnlockRect(0);
  // An unlock failure is only reported; the function still answers true after the copy.
  if (FAILED(hr)) {
    RenderDebug()->Error("m_pTexture[%d]->UnlockRect FAILED!\nhr=%x", 0, static_cast<unsigned>(hr));
  }
  return true;
}

bool WriteTex3Quad(IDirect3DVertexBuffer9* vertices, const RECT& rect, int mode, DWORD lock_flags) {
  const float(*uv)[2] = QuadTexCoords(mode);
  float xy[4][2];
  QuadCorners(rect, xy);
  QuadVertex3 quad[4];
  for (int i = 0; i < 4; ++i) {
    quad[i] = {xy[i][0], xy[i][1], 0.0f, 1.0f, 0xFFFFFFFFu, {}};
    // Every pair of uv gets the same corner coordinate, so all three texture stages sample one
    // position.
    for (auto& pair : quad[i].uv) pair[0] = uv[i][0], pair[1] = uv[i][1];
  }
  return WriteQuadVertices(vertices, quad, sizeof quad, lock_flags);
}

void DrawQuadFan(IDirect3DDevice9* device, IDirect3DVertexBuffer9* vertices, UINT stride) {
  HRESULT hr = device->SetStreamSource(0, vertices, 0, stride);
  if (FAILED(hr)) {
    RenderDebug()->Error("m_pDevice->SetStreamSource failed!\nhr=%x", static_cast<unsigned>(hr));
  }
  // Two fan triangles over the four corners, (0,1,2) and (0,2,3), cover the quad.
  hr = device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
  if (FAILED(hr)) {
    RenderDebug()->Error("m_pDevice->DrawPrimitive FAILED!\nhr=%x", static_cast<unsigned>(hr));
  }
}

void DrawYuv420Planes(IDirect3DDevice9* device, const CShader_YUV420& shader,
                      IDirect3DTexture9* const planes[3], IDirect3DVertexBuffer9* vertices) {
  static const char* const kTags[3] = {"Y_TEX", "U_TEX", "V_TEX"};
  // Stage numbers come from the shader, so planes must be ordered Y, U, V; kTags only names the
  // stage in the error message.
  const UINT stages[3] = {shader.StageY(), shader.StageU(), shader.StageV()};
  for (int s = 0; s < 3; ++s) {
    const HRESULT hr = device->SetTexture(stages[s], planes[s]);
    if (FAILED(hr)) {
      RenderDebug()->Error("m_pDevice->SetTexture [%s] failed!\nhr=%x", kTags[s],
                           static_cast<unsigned>(hr));
    }
  }
  DrawQuadFan(device, vertices, sizeof(QuadVertex3));
}
