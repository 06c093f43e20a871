/*
 * Implements the packed YUV 4:2:2 display on CTwoStepDisplay. MakeResources builds, in order, the
 * first-pass quad, a 2W x H dynamic L8 texture for the packed bytes, the shader's nine tap
 * offsets, the W x H parity texture and the screen step. Any failure releases everything through
 * OnLostDevice. Draw runs the YUV 4:2:2 shader over the first-pass quad into the intermediate
 * texture, then DrawScreenStep copies it to the back buffer. width_ and height_ keep the picture
 * size for OnResetDevice.
 */
#include "media/d3d/display_yuv422.h"

#include "media/d3d/display_device.h"
#include "media/d3d/pixel_shader.h"
#include "media/d3d/rgb_to_yuv.h"
#include "media/d3d/shader_cache.h"
#include "media/d3d/texture_write.h"

namespace {

// XYZRHW | DIFFUSE | TEX2: the packed and the parity texture coordinates.
struct QuadVertex2 {
  float x, y, z, rhw;
  uint32_t diffuse;
  float uv[2][2];
};
// The vertex stride in Draw depends on this layout: four floats, one 32-bit colour and four floats
// make 36 bytes.
static_assert(sizeof(QuadVertex2) == 36, "TEX2 vertex is 36 bytes");
constexpr DWORD kFvfTex2 = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2;

// Offsets of the shader's taps, in units of one packed texel (1 / 2W).
constexpr float kYuy2Taps[9] = {0, -1, 3, -5, 7, 1, 5, -3, 9};
constexpr float kUyvyTaps[9] = {1, -2, 2, -6, 6, 0, 4, -4, 8};

}  // namespace

CDisplay* CreateDisplayYuv422(IDirect3DDevice9* device, CPixelShader** shader_cache) {
  return CreateShaderDisplay<CDisplay_YUV422, CShader_YUV422>(device, shader_cache, kShaderYuv422);
}

CDisplay_YUV422::~CDisplay_YUV422() { OnLostDevice(); }

bool CDisplay_YUV422::Create(int width, int height, int id, const RECT* rect) {
  // Only ids 2 and 3 are accepted; Fill chooses its byte order from id_.
  if (id != 2 && id != 3) return false;
  id_ = id;
  return MakeResources(width, height, rect);
}

// Output pixel x of the intermediate texture samples texel 2x of the packed
// texture and texel x of the parity texture: the quad is shifted a quarter pixel.
bool CDisplay_YUV422::MakeFirstPassQuad() {
  // With width 640, the quad spans x from -0.25 to 639.75, while both coordinate pairs run 0..1
  // over their whole textures.
  const float o = 0.25f, w = static_cast<float>(width_), h = static_cast<float>(height_);
  const QuadVertex2 quad[4] = {{-o, -o, 0, 1, 0xFFFFFFFFu, {{0, 0}, {0, 0}}},
                               {w - o, -o, 0, 1, 0xFFFFFFFFu, {{1, 0}, {1, 0}}},
                               {w - o, h - o, 0, 1, 0xFFFFFFFFu, {{1, 1}, {1, 1}}},
                               {-o, h - o, 0, 1, 0xFFFFFFFFu, {{0, 1}, {0, 1}}}};
  return CTwoStepDisplay::MakeFirstPassQuad(quad, sizeof quad, kFvfTex2);
}

// 0 at even columns, 255 at odd, filled in system memory and copied over.
bool CDisplay_YUV422::MakeParityTexture() {
  // A default-pool texture without dynamic usage is not lockable, so the pattern is written into a
  // system-memory twin and sent with UpdateTexture.
  const UINT w = static_cast<UINT>(width_), h = static_cast<UINT>(height_);
  IDirect3DTexture9* system = nullptr;
  if (!MakeTexture(m_pDevice, w, h, 0, D3DFMT_L8, D3DPOOL_DEFAULT, &m_pTexture_Parity) ||
      !MakeTexture(m_pDevice, w, h, 0, D3DFMT_L8, D3DPOOL_SYSTEMMEM, &system)) {
    // A parity texture made before this failure is left for the caller's OnLostDevice to release.
    return false;
  }
  // A two-byte pattern of length 2 repeats across each row of w texels.
  static const uint8_t kParity[2] = {0x00, 0xFF};
  const bool filled =
      FillTexture(system, "m_pTexture_Parity", 0, kParity, 2, static_cast<int>(w), static_cast<int>(h)) &&
      SUCCEEDED(m_pDevice->UpdateTexture(system, m_pTexture_Parity));
  // The system-memory twin is released on both outcomes; only the default-pool texture is kept.
  system->Release();
  return filled;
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
  // Two bytes per pixel: a 640-pixel row of packed YUV is 1280 L8 texels.
  if (!MakeTexture(m_pDevice, static_cast<UINT>(2 * width), static_cast<UINT>(height),
                   D3DUSAGE_DYNAMIC, D3DFMT_L8, D3DPOOL_DEFAULT, &m_pTexture)) {
    OnLostDevice();
    return false;
  }
  // d is one packed texel in texture coordinates; width 640 gives d = 1/1280, so a tap of 3
  // becomes 3/1280. Id 2 takes the first table, id 3 the second.
  const float d = 1.0f / static_cast<float>(2 * width);
  const float* taps = id_ == 2 ? kYuy2Taps : kUyvyTaps;
  for (int i = 0; i < 9; ++i) YUV_dx[i] = taps[i] * d;
  // A failure here also releases the quad and packed texture made above.
  if (!MakeParityTexture() || !MakeScreenStep(width, height)) {
    OnLostDevice();
    return false;
  }
  return true;
}

bool CDisplay_YUV422::Update(const uint8_t* picture) {
  if (!HasResources() || !picture) return false;
  // Each row holds 2 * width_ bytes, and the picture must be tightly packed.
  return UploadPlane(m_pTexture, PlaneName(0), picture, 2 * width_, height_);
}

bool CDisplay_YUV422::Fill(int red, int green, int blue) {
  if (!HasResources()) return false;
  const YuvColor c = RgbToYuv(red, green, blue);
  uint8_t group[4];
  // One four-byte group covers two pixels sharing U and V. With width 641, a row has 1282 bytes
  // and 1280 of them are filled.
  if (id_ == 2) {
    group[0] = c.y, group[1] = c.u, group[2] = c.y, group[3] = c.v;
  } else if (id_ == 3) {
    group[0] = c.u, group[1] = c.y, group[2] = c.v, group[3] = c.y;
  } else {
    return false;
  }
  // Whole groups only: the row's last two bytes stay as they are for an odd width.
  return FillTexture(m_pTexture, PlaneName(0), D3DLOCK_DISCARD, group, 4, 2 * width_ / 4 * 4,
                     height_);
}

bool CDisplay_YUV422::Draw(int mode, const RECT* rect) {
  if (!HasResources()) return false;
  m_pDevice->SetFVF(kFvfTex2);
  HRESULT hr = m_pDevice->SetPixelShader(m_pShader->shader());
  if (FAILED(hr)) ReportFailure("m_pDevice->SetPixelShader failed!\nhr=%x", hr);
  // The shader pass runs only when the intermediate surface became the target; otherwise the
  // screen step shows the intermediate's earlier contents.
  if (TargetIntermediate()) {
    // The nine tap offsets are sent to the shader's Dx constant each frame before the pass.
    m_pShader->constants()->SetFloatArray(m_pDevice, m_pShader->Dx(), YUV_dx, 9);
    hr = m_pDevice->SetTexture(m_pShader->StageYuv(), m_pTexture);
    if (FAILED(hr)) ReportFailure("m_pDevice->SetTexture [Y_TEX] failed!\nhr=%x", hr);
    hr = m_pDevice->SetTexture(m_pShader->StageParity(), m_pTexture_Parity);
    if (FAILED(hr)) ReportFailure("m_pDevice->SetTexture [Y_TEX] failed!\nhr=%x", hr);
    // The first pass uses the TEX2 stride, which matches the FVF set above.
    DrawQuadFan(m_pDevice, first_pass(), sizeof(QuadVertex2));
  }
  DrawScreenStep(mode, rect);
  return true;
}

bool CDisplay_YUV422::OnLostDevice() {
  // Every pointer is nulled, so a second call, as in the destructor after a lost device, finds
  // nothing to release.
  ReleaseFirstPassQuad();
  ReleaseInto(&m_pTexture);
  ReleaseInto(&m_pTexture_Parity);
  ReleaseScreenStep();
  return true;
}

// Rebuilds at the stored picture size and keeps rect_.
bool CDisplay_YUV422::OnResetDevice() { return MakeResources(width_, height_, nullptr); }
