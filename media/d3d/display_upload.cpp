#include "media/d3d/display_upload.h"

#include <cstring>

#include "media/d3d/render_debug.h"
#include "media/render/copy_block.h"

void CopyRows(uint8_t* dest, int pitch, const uint8_t* source, int row_bytes, int rows, int size) {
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

const float (*QuadTexCoords(int mode))[2] {
  static const float kTopDown[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  static const float kBottomUp[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  return mode == 2 ? kTopDown : kBottomUp;
}

bool WriteQuadVertices(IDirect3DVertexBuffer9* vertices, const void* quad, size_t bytes,
                       DWORD lock_flags) {
  void* data = nullptr;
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
