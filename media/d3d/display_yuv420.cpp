/*
 * Implements the planar YUV 4:2:0 display. MakeResources builds a TEX3 quad and three dynamic L8
 * textures (full-size Y, half-size chroma) and records their sizes. Update and UpdateYUV copy
 * planes in, Fill paints a solid colour, and Draw binds the shader and samplers and draws the
 * quad. OnLostDevice releases every device object, and OnResetDevice rebuilds them from the
 * recorded Y size. sampler_ maps stored planes to shader order, so the id decides which stored
 * plane is read as U.
 */
#include "media/d3d/display_yuv420.h"

#include "media/d3d/display_device.h"
#include "media/d3d/pixel_shader.h"
#include "media/d3d/quad_vertex.h"
#include "media/d3d/rgb_to_yuv.h"
#include "media/d3d/shader_cache.h"
#include "media/d3d/texture_write.h"

CDisplay* CreateDisplayYuv420(IDirect3DDevice9* device, CPixelShader** shader_cache) {
  return CreateShaderDisplay<CDisplay_YUV420, CShader_YUV420>(device, shader_cache, kShaderYuv420);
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
  // A null rect keeps the previous rect_; OnResetDevice relies on this to rebuild at the old
  // position.
  if (rect) rect_ = *rect;
  if (!MakeTex3Quad(m_pDevice, rect_, mode_, &m_pVertices)) {
    OnLostDevice();
    return false;
  }
  // The halves use integer division: a 641 x 481 picture gets 320 x 240 chroma planes, dropping
  // the last odd column and row.
  const int widths[3] = {width, width / 2, width / 2};
  const int heights[3] = {height, height / 2, height / 2};
  for (int i = 0; i < 3; ++i) {
    if (!MakeTexture(m_pDevice, static_cast<UINT>(widths[i]), static_cast<UINT>(heights[i]),
                     D3DUSAGE_DYNAMIC, D3DFMT_L8, D3DPOOL_DEFAULT, &m_pTexture[i])) {
      OnLostDevice();
      return false;
    }
    // Sizes are recorded only once the plane's texture exists. Update steps through one buffer by
    // plane_size_: 640x480 gives 307200, 76800 and 76800 bytes.
    row_bytes_[i] = widths[i];
    rows_[i] = heights[i];
    plane_size_[i] = widths[i] * heights[i];
  }
  sampler_[0] = m_pTexture[0];
  // For id 0, stored texture 2 is sampled as U and texture 1 as V; id 1 samples them in stored
  // order.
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
  return UploadPlane(m_pTexture[i], PlaneName(i), source, row_bytes_[i], rows_[i], report);
}

bool CDisplay_YUV420::Update(const uint8_t* picture) {
  // A failed plane stops the loop, leaving earlier planes already updated.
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
  // Texture 1 takes the third pointer and texture 2 the second; through sampler_, id 0 reads the
  // second pointer as U and id 1 reads the third. Failures are not reported.
  return CopyPlane(0, first, false) && CopyPlane(1, third, false) && CopyPlane(2, second, false);
}

bool CDisplay_YUV420::Fill(int red, int green, int blue) {
  if (!HasResources()) return false;
  const YuvColor c = RgbToYuv(red, green, blue);
  const uint8_t values[3] = {c.y, c.u, c.v};
  // Sampler order Y, U, V, measured with planes 0, 1, 2 (both chroma planes
  // have one size).
  for (int s = 0; s < 3; ++s) {
    // A one-byte pattern fills each texture with its constant value, and going through sampler_
    // puts U in whichever texture the shader samples as U.
    if (!FillTexture(sampler_[s], PlaneName(s), D3DLOCK_DISCARD, &values[s], 1, row_bytes_[s],
                     rows_[s])) {
      return false;
    }
  }
  return true;
}

bool CDisplay_YUV420::Draw(int mode, const RECT* rect) {
  if (!HasResources()) return false;
  // A shader failure is reported, but the quad and planes are still drawn.
  m_pDevice->SetFVF(kFvfTex3);
  HRESULT hr = m_pDevice->SetPixelShader(m_pShader->shader());
  if (FAILED(hr)) ReportFailure("m_pDevice->SetPixelShader failed!\nhr=%x", hr);
  FollowQuad(mode, rect, [this](DWORD flags) { return WriteQuad(flags); });
  DrawYuv420Planes(m_pDevice, *m_pShader, sampler_, m_pVertices);
  return true;
}

bool CDisplay_YUV420::OnLostDevice() {
  ReleaseInto(&m_pVertices);
  for (int i = 0; i < 3; ++i) {
    ReleaseInto(&m_pTexture[i]);
    // The copies would point at released textures.
    sampler_[i] = nullptr;
  }
  return true;
}

bool CDisplay_YUV420::OnResetDevice() {
  // Rebuilds from the Y size of the last successful build; the chroma sizes are derived from it
  // again.
  return MakeResources(row_bytes_[0], rows_[0], nullptr);
}
