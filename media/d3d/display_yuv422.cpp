#include "media/d3d/display_yuv422.h"

#include <cstring>
#include <new>

#include "media/d3d/display_upload.h"
#include "media/d3d/pixel_shader.h"
#include "media/d3d/shader_cache.h"
#include "media/d3d/render_debug.h"
#include "media/d3d/rgb_to_yuv.h"

namespace {

unsigned Hr(HRESULT hr) { return static_cast<unsigned>(hr); }

// XYZRHW | DIFFUSE | TEX2: the packed and the parity texture coordinates.
struct QuadVertex2 {
  float x, y, z, rhw;
  uint32_t diffuse;
  float uv[2][2];
};
static_assert(sizeof(QuadVertex2) == 36, "TEX2 vertex is 36 bytes");
constexpr DWORD kFvfTex2 = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2;

// Offsets of the shader's taps, in units of one packed texel (1 / 2W).
constexpr float kYuy2Taps[9] = {0, -1, 3, -5, 7, 1, 5, -3, 9};
constexpr float kUyvyTaps[9] = {1, -2, 2, -6, 6, 0, 4, -4, 8};

}  // namespace

CDisplay* CreateDisplayYuv422(IDirect3DDevice9* device, CPixelShader** shader_cache) {
  auto* shader = CachedShader<CShader_YUV422>(shader_cache, kShaderYuv422, device);
  if (!shader) return nullptr;
  return new (std::nothrow) CDisplay_YUV422(device, shader);
}

CDisplay_YUV422::~CDisplay_YUV422() { OnLostDevice(); }

bool CDisplay_YUV422::Create(int width, int height, int id, const RECT* rect) {
  if (id != 2 && id != 3) return false;
  id_ = id;
  return MakeResources(width, height, rect);
}

// Output pixel x of the intermediate texture samples texel 2x of the packed
// texture and texel x of the parity texture: the quad is shifted a quarter pixel.
bool CDisplay_YUV422::MakeFirstPassQuad() {
  const float o = 0.25f, w = static_cast<float>(width_), h = static_cast<float>(height_);
  const QuadVertex2 quad[4] = {{-o, -o, 0, 1, 0xFFFFFFFFu, {{0, 0}, {0, 0}}},
                               {w - o, -o, 0, 1, 0xFFFFFFFFu, {{1, 0}, {1, 0}}},
                               {w - o, h - o, 0, 1, 0xFFFFFFFFu, {{1, 1}, {1, 1}}},
                               {-o, h - o, 0, 1, 0xFFFFFFFFu, {{0, 1}, {0, 1}}}};
  return CTwoStepDisplay::MakeFirstPassQuad(quad, sizeof quad, kFvfTex2);
}

// 0 at even columns, 255 at odd, filled in system memory and copied over.
bool CDisplay_YUV422::MakeParityTexture() {
  const UINT w = static_cast<UINT>(width_), h = static_cast<UINT>(height_);
  HRESULT hr = m_pDevice->CreateTexture(w, h, 1, 0, D3DFMT_L8, D3DPOOL_DEFAULT, &m_pTexture_Parity,
                                        nullptr);
  if (FAILED(hr)) {
    m_pTexture_Parity = nullptr;
    RenderDebug()->Error("m_pDevice->CreateTexture failed!\nhr=%x", Hr(hr));
    return false;
  }
  IDirect3DTexture9* system = nullptr;
  hr = m_pDevice->CreateTexture(w, h, 1, 0, D3DFMT_L8, D3DPOOL_SYSTEMMEM, &system, nullptr);
  if (FAILED(hr)) {
    RenderDebug()->Error("m_pDevice->CreateTexture failed!\nhr=%x", Hr(hr));
    return false;
  }
  D3DLOCKED_RECT locked = {};
  hr = system->LockRect(0, &locked, nullptr, 0);
  if (FAILED(hr)) {
    RenderDebug()->Error("m_pTexture_Parity->LockRect FAILED!\nhr=%x", Hr(hr));
    system->Release();
    return false;
  }
  auto* row = static_cast<uint8_t*>(locked.pBits);
  for (UINT r = 0; r < h; ++r, row += locked.Pitch)
    for (UINT c = 0; c < w; ++c) row[c] = (c & 1) ? 0xFF : 0x00;
  hr = system->UnlockRect(0);
  if (FAILED(hr)) RenderDebug()->Error("m_pTexture_Parity->UnlockRect FAILED!\nhr=%x", Hr(hr));
  hr = m_pDevice->UpdateTexture(system, m_pTexture_Parity);
  system->Release();
  return SUCCEEDED(hr);
}

bool CDisplay_YUV422::MakeResources(int width, int height, const RECT* rect) {
  if (rect) rect_ = *rect;
  width_ = width;
  height_ = height;
  // A first pass without its quad would draw nothing: Create fails, silently.
  if (!MakeFirstPassQuad()) {
    OnLostDevice();
    return false;
  }
  const HRESULT hr =
      m_pDevice->CreateTexture(static_cast<UINT>(2 * width), static_cast<UINT>(height), 1,
                               D3DUSAGE_DYNAMIC, D3DFMT_L8, D3DPOOL_DEFAULT, &m_pTexture, nullptr);
  if (FAILED(hr)) {
    m_pTexture = nullptr;
    RenderDebug()->Error("m_pDevice->CreateTexture failed!\nhr=%x", Hr(hr));
    OnLostDevice();
    return false;
  }
  const float d = 1.0f / static_cast<float>(2 * width);
  const float* taps = id_ == 2 ? kYuy2Taps : kUyvyTaps;
  for (int i = 0; i < 9; ++i) YUV_dx[i] = taps[i] * d;
  if (!MakeParityTexture() || !MakeScreenStep(width, height)) {
    OnLostDevice();
    return false;
  }
  return true;
}

bool CDisplay_YUV422::Update(const uint8_t* picture) {
  if (!HasResources() || !picture) return false;
  return UploadPicture(m_pTexture, picture, 2 * width_, height_);
}

bool CDisplay_YUV422::Fill(int red, int green, int blue) {
  if (!HasResources()) return false;
  const YuvColor c = RgbToYuv(red, green, blue);
  uint8_t group[4];
  if (id_ == 2) {
    group[0] = c.y, group[1] = c.u, group[2] = c.y, group[3] = c.v;
  } else if (id_ == 3) {
    group[0] = c.u, group[1] = c.y, group[2] = c.v, group[3] = c.y;
  } else {
    return false;
  }
  D3DLOCKED_RECT locked = {};
  HRESULT hr = m_pTexture->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD);
  if (FAILED(hr)) {
    RenderDebug()->Error("m_pTexture[%d]->LockRect FAILED!\nhr=%x", 0, Hr(hr));
    return false;
  }
  auto* row = static_cast<uint8_t*>(locked.pBits);
  const int groups = 2 * width_ / 4;
  for (int r = 0; r < height_; ++r, row += locked.Pitch)
    for (int g = 0; g < groups; ++g) std::memcpy(row + 4 * g, group, 4);
  hr = m_pTexture->UnlockRect(0);
  if (FAILED(hr)) RenderDebug()->Error("m_pTexture[%d]->UnlockRect FAILED!\nhr=%x", 0, Hr(hr));
  return true;
}

bool CDisplay_YUV422::Draw(int mode, const RECT* rect) {
  if (!HasResources()) return false;
  m_pDevice->SetFVF(kFvfTex2);
  HRESULT hr = m_pDevice->SetPixelShader(m_pShader->shader());
  if (FAILED(hr)) RenderDebug()->Error("m_pDevice->SetPixelShader failed!\nhr=%x", Hr(hr));
  if (TargetIntermediate()) {
    m_pShader->constants()->SetFloatArray(m_pDevice, m_pShader->Dx(), YUV_dx, 9);
    hr = m_pDevice->SetTexture(m_pShader->StageYuv(), m_pTexture);
    if (FAILED(hr)) RenderDebug()->Error("m_pDevice->SetTexture [%s] failed!\nhr=%x", "Y_TEX", Hr(hr));
    hr = m_pDevice->SetTexture(m_pShader->StageParity(), m_pTexture_Parity);
    if (FAILED(hr)) RenderDebug()->Error("m_pDevice->SetTexture [%s] failed!\nhr=%x", "Y_TEX", Hr(hr));
    DrawQuadFan(m_pDevice, first_pass(), sizeof(QuadVertex2));
  }
  DrawScreenStep(mode, rect);
  return true;
}

bool CDisplay_YUV422::OnLostDevice() {
  ReleaseFirstPassQuad();
  ReleaseInto(&m_pTexture);
  ReleaseInto(&m_pTexture_Parity);
  ReleaseScreenStep();
  return true;
}

bool CDisplay_YUV422::OnResetDevice() { return MakeResources(width_, height_, nullptr); }
