/*
 * Draws packed 24-bit RGB pictures in two steps. Update uploads rows of 3 × width bytes into one
 * L8 texture; Draw, when TargetIntermediate answers true, gives the RGB24 shader the three byte
 * offsets and draws the first-pass quad from that texture, then DrawScreenStep puts the result on
 * screen. MakeResources makes the first-pass quad, the texture and the screen step in that order,
 * and any failure releases all of them.
 */
#include "media/d3d/display_rgb24.h"

#include "media/d3d/display_device.h"
#include "media/d3d/pixel_shader.h"
#include "media/d3d/quad_vertex.h"
#include "media/d3d/shader_cache.h"
#include "media/d3d/texture_write.h"

CDisplay* CreateDisplayRgb24(IDirect3DDevice9* device, CPixelShader** shader_cache) {
  return CreateShaderDisplay<CDisplay_RGB24, CShader_RGB24>(device, shader_cache, kShaderRgb24);
}

CDisplay_RGB24::~CDisplay_RGB24() { OnLostDevice(); }

bool CDisplay_RGB24::Create(int width, int height, int id, const RECT* rect) {
  if (id != 5 && id != 6) return false;
  id_ = id;
  return MakeResources(width, height, rect);
}

// Output pixel x of the intermediate texture samples texel 3x of the packed
// texture: the quad is shifted by a sixth of a pixel.
bool CDisplay_RGB24::MakeFirstPassQuad() {
  // The quad covers width × height pixels while its texture coordinates span the whole packed
  // texture, so each output pixel spans three texels.
  const float o = 0.16666667f, w = static_cast<float>(width_), h = static_cast<float>(height_);
  const QuadVertex1 quad[4] = {{-o, -o, 0, 1, 0xFFFFFFFFu, 0, 0},
                               {w - o, -o, 0, 1, 0xFFFFFFFFu, 1, 0},
                               {w - o, h - o, 0, 1, 0xFFFFFFFFu, 1, 1},
                               {-o, h - o, 0, 1, 0xFFFFFFFFu, 0, 1}};
  // The base class keeps the quad; first_pass() answers it later.
  return CTwoStepDisplay::MakeFirstPassQuad(quad, sizeof quad, kFvfTex1);
}

bool CDisplay_RGB24::MakeResources(int width, int height, const RECT* rect) {
  if (rect) rect_ = *rect;
  width_ = width;
  height_ = height;
  // A first pass without its quad would draw nothing: Create fails, silently.
  if (!MakeFirstPassQuad()) {
    OnLostDevice();
    return false;
  }
  if (!MakeTexture(m_pDevice, static_cast<UINT>(3 * width), static_cast<UINT>(height),
                   D3DUSAGE_DYNAMIC, D3DFMT_L8, D3DPOOL_DEFAULT, &m_pTexture)) {
    OnLostDevice();
    return false;
  }
  // d is one texel of the packed texture: for width 640, d = 1/1920. The first offset is 2d for id
  // 6 and 0 for id 5, matching the byte order Fill writes.
  const float d = 1.0f / static_cast<float>(3 * width);
  if (id_ == 6) {
    RGB_dx[0] = 2 * d, RGB_dx[1] = d, RGB_dx[2] = 0;
  } else {
    RGB_dx[0] = 0, RGB_dx[1] = d, RGB_dx[2] = 2 * d;
  }
  if (!MakeScreenStep(width, height)) {
    OnLostDevice();
    return false;
  }
  return true;
}

bool CDisplay_RGB24::Update(const uint8_t* picture) {
  if (!HasResources() || !picture) return false;
  // Each row is 3 × width bytes: 1920 for width 640.
  return UploadPlane(m_pTexture, PlaneName(0), picture, 3 * width_, height_);
}

bool CDisplay_RGB24::Fill(int red, int green, int blue) {
  if (!HasResources()) return false;
  if (id_ != 5 && id_ != 6) return false;
  // Example: id 6 with red 255, green 10, blue 0 writes the triplet {0, 10, 255}; id 5 writes
  // {255, 10, 0}.
  const uint8_t first = static_cast<uint8_t>(id_ == 6 ? blue : red);
  const uint8_t last = static_cast<uint8_t>(id_ == 6 ? red : blue);
  const uint8_t triplet[3] = {first, static_cast<uint8_t>(green), last};
  return FillTexture(m_pTexture, PlaneName(0), D3DLOCK_DISCARD, triplet, 3, 3 * width_, height_);
}

bool CDisplay_RGB24::Draw(int mode, const RECT* rect) {
  if (!HasResources()) return false;
  m_pDevice->SetFVF(kFvfTex1);
  HRESULT hr = m_pDevice->SetPixelShader(m_pShader->shader());
  if (FAILED(hr)) ReportFailure("m_pDevice->SetPixelShader failed!\nhr=%x", hr);
  // The first pass is drawn only when the intermediate target is current; DrawScreenStep runs
  // either way.
  if (TargetIntermediate()) {
    hr = m_pShader->constants()->SetFloatArray(m_pDevice, m_pShader->Dx(), RGB_dx, 3);
    if (FAILED(hr)) {
      ReportFailure("m_pShader->m_pPixelConstTable->SetFloatArray failed!\nhr=%x", hr);
    }
    hr = m_pDevice->SetTexture(m_pShader->StageColor(), m_pTexture);
    if (FAILED(hr)) ReportFailure("m_pDevice->SetTexture [Y_TEX] failed!\nhr=%x", hr);
    DrawQuadFan(m_pDevice, first_pass(), sizeof(QuadVertex1));
  }
  DrawScreenStep(mode, rect);
  // True even when single calls failed; those are only reported.
  return true;
}

// Releases whatever exists, so a partly made display is emptied too.
bool CDisplay_RGB24::OnLostDevice() {
  ReleaseFirstPassQuad();
  ReleaseInto(&m_pTexture);
  ReleaseScreenStep();
  return true;
}

// A null rect keeps the rectangle; the format offsets are recomputed from the stored id.
bool CDisplay_RGB24::OnResetDevice() { return MakeResources(width_, height_, nullptr); }
