#include "media/d3d/display_yuv420.h"

#include <cstring>
#include <new>

#include "media/d3d/pixel_shader.h"
#include "media/d3d/shader_cache.h"
#include "media/d3d/quad_vertex.h"
#include "media/d3d/render_debug.h"
#include "media/d3d/rgb_to_yuv.h"
#include "media/d3d/display_upload.h"

namespace {

constexpr UINT kQuadBytes = 4 * sizeof(QuadVertex3);

unsigned Hr(HRESULT hr) { return static_cast<unsigned>(hr); }

}  // namespace

CDisplay* CreateDisplayYuv420(IDirect3DDevice9* device, CPixelShader** shader_cache) {
  auto* shader = CachedShader<CShader_YUV420>(shader_cache, kShaderYuv420, device);
  if (!shader) return nullptr;
  return new (std::nothrow) CDisplay_YUV420(device, shader);
}

CDisplay_YUV420::CDisplay_YUV420(IDirect3DDevice9* device, CShader_YUV420* shader)
    : CDisplay(device), m_pShader(shader) {}

CDisplay_YUV420::~CDisplay_YUV420() { OnLostDevice(); }

bool CDisplay_YUV420::HasResources() const {
  return m_pVertices && m_pTexture[0] && m_pTexture[1] && m_pTexture[2];
}

bool CDisplay_YUV420::Create(int width, int height, int id, const RECT* rect) {
  id_ = id;
  return MakeResources(width, height, rect);
}

bool CDisplay_YUV420::WriteQuad(DWORD lock_flags) {
  return WriteTex3Quad(m_pVertices, rect_, mode_, lock_flags);
}

bool CDisplay_YUV420::MakeResources(int width, int height, const RECT* rect) {
  if (rect) rect_ = *rect;
  HRESULT hr = m_pDevice->CreateVertexBuffer(kQuadBytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                             kFvfTex3, D3DPOOL_DEFAULT, &m_pVertices, nullptr);
  if (FAILED(hr)) {
    RenderDebug()->Error("m_pDevice->CreateVertexBuffer failed!\nhr=%x", Hr(hr));
    OnLostDevice();
    return false;
  }
  if (!WriteQuad(0)) {
    OnLostDevice();
    return false;
  }
  const int widths[3] = {width, width / 2, width / 2};
  const int heights[3] = {height, height / 2, height / 2};
  for (int i = 0; i < 3; ++i) {
    hr = m_pDevice->CreateTexture(static_cast<UINT>(widths[i]), static_cast<UINT>(heights[i]), 1,
                                  D3DUSAGE_DYNAMIC, D3DFMT_L8, D3DPOOL_DEFAULT, &m_pTexture[i],
                                  nullptr);
    if (FAILED(hr)) {
      RenderDebug()->Error("m_pDevice->CreateTexture failed!\nhr=%x", Hr(hr));
      OnLostDevice();
      return false;
    }
    row_bytes_[i] = widths[i];
    rows_[i] = heights[i];
    plane_size_[i] = widths[i] * heights[i];
  }
  sampler_[0] = m_pTexture[0];
  if (id_ == 0) {
    sampler_[1] = m_pTexture[2];
    sampler_[2] = m_pTexture[1];
  } else {
    sampler_[1] = m_pTexture[1];
    sampler_[2] = m_pTexture[2];
  }
  return true;
}

bool CDisplay_YUV420::CopyPlane(int i, const uint8_t* source, bool report) {
  D3DLOCKED_RECT locked = {};
  HRESULT hr = m_pTexture[i]->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD);
  if (FAILED(hr)) {
    if (report) RenderDebug()->Error("m_pTexture[%d]->LockRect FAILED!\nhr=%x", i, Hr(hr));
    return false;
  }
  CopyRows(static_cast<uint8_t*>(locked.pBits), locked.Pitch, source, row_bytes_[i], rows_[i],
           plane_size_[i]);
  hr = m_pTexture[i]->UnlockRect(0);
  if (FAILED(hr) && report) {
    RenderDebug()->Error("m_pTexture[%d]->UnlockRect FAILED!\nhr=%x", i, Hr(hr));
  }
  return true;
}

bool CDisplay_YUV420::Update(const uint8_t* picture) {
  if (!HasResources() || !picture) return false;
  for (int i = 0; i < 3; ++i) {
    if (!CopyPlane(i, picture, true)) return false;
    picture += plane_size_[i];
  }
  return true;
}

bool CDisplay_YUV420::UpdateYUV(const uint8_t* first, const uint8_t* second,
                                const uint8_t* third) {
  if (!HasResources() || !first || !second || !third) return false;
  return CopyPlane(0, first, false) && CopyPlane(1, third, false) && CopyPlane(2, second, false);
}

bool CDisplay_YUV420::Fill(int red, int green, int blue) {
  if (!HasResources()) return false;
  const YuvColor c = RgbToYuv(red, green, blue);
  const uint8_t values[3] = {c.y, c.u, c.v};
  for (int s = 0; s < 3; ++s) {
    // Sampler order Y, U, V, measured with planes 0, 1, 2 (both chroma planes
    // have one size).
    IDirect3DTexture9* texture = sampler_[s];
    const int plane = s;
    D3DLOCKED_RECT locked = {};
    HRESULT hr = texture->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD);
    if (FAILED(hr)) {
      RenderDebug()->Error("m_pTexture[%d]->LockRect FAILED!\nhr=%x", plane, Hr(hr));
      return false;
    }
    auto* dest = static_cast<uint8_t*>(locked.pBits);
    if (locked.Pitch == row_bytes_[s]) {
      std::memset(dest, values[s], static_cast<size_t>(plane_size_[s]));
    } else {
      for (int r = 0; r < rows_[s]; ++r, dest += locked.Pitch) {
        std::memset(dest, values[s], static_cast<size_t>(row_bytes_[s]));
      }
    }
    hr = texture->UnlockRect(0);
    if (FAILED(hr)) RenderDebug()->Error("m_pTexture[%d]->UnlockRect FAILED!\nhr=%x", plane, Hr(hr));
  }
  return true;
}

bool CDisplay_YUV420::Draw(int mode, const RECT* rect) {
  if (!HasResources()) return false;
  m_pDevice->SetFVF(kFvfTex3);
  HRESULT hr = m_pDevice->SetPixelShader(m_pShader->shader());
  if (FAILED(hr)) RenderDebug()->Error("m_pDevice->SetPixelShader failed!\nhr=%x", Hr(hr));
  FollowQuad(mode, rect, [this](DWORD flags) { return WriteQuad(flags); });
  DrawYuv420Planes(m_pDevice, *m_pShader, sampler_, m_pVertices);
  return true;
}

bool CDisplay_YUV420::OnLostDevice() {
  if (m_pVertices) m_pVertices->Release();
  m_pVertices = nullptr;
  for (int i = 0; i < 3; ++i) {
    if (m_pTexture[i]) m_pTexture[i]->Release();
    m_pTexture[i] = nullptr;
    // The copies would point at released textures.
    sampler_[i] = nullptr;
  }
  return true;
}

bool CDisplay_YUV420::OnResetDevice() {
  return MakeResources(row_bytes_[0], rows_[0], nullptr);
}
