/*
 * Draws NV12 pictures in three passes on each Draw. Update uploads the Y plane (width × height
 * bytes) and the interleaved U V plane (width × height/2 bytes) into two dynamic L8 textures; Draw
 * renders the U V texture twice with point sampling into half-size U and V render targets,
 * restores the render target saved at creation, and draws the TEX3 quad through the YUV 4:2:0
 * shader. All resources are made together by MakeResources and dropped together by OnLostDevice,
 * and HasResources gates every operation, so a partly made display draws and uploads nothing.
 */
#include "media/d3d/display_nv12.h"

#include "media/d3d/display_device.h"
#include "media/d3d/pixel_shader.h"
#include "media/d3d/quad_vertex.h"
#include "media/d3d/rgb_to_yuv.h"
#include "media/d3d/shader_cache.h"
#include "media/d3d/texture_write.h"

CDisplay* CreateDisplayNv12(IDirect3DDevice9* device, CPixelShader** shader_cache) {
  return CreateShaderDisplay<CDisplay_NV12, CShader_YUV420>(device, shader_cache, kShaderYuv420);
}

CDisplay_NV12::~CDisplay_NV12() { OnLostDevice(); }

// Every resource must exist; a failed MakeResources has already released them all, so this is
// false after any failure.
bool CDisplay_NV12::HasResources() const {
  return m_pVertices && chroma_quad_[0] && chroma_quad_[1] && m_pTexture[kY] && m_pTexture[kUV] &&
         m_pTexture[kU] && m_pTexture[kV] && surface_[0] && surface_[1] && saved_target_;
}

bool CDisplay_NV12::Create(int width, int height, int id, const RECT* rect) {
  // Only id 4 is accepted; nothing is made for any other.
  if (id != 4) return false;
  id_ = id;
  return MakeResources(width, height, rect);
}

// Pixel x of the U texture takes byte 2x of its U V row, of the V texture
// byte 2x + 1: the V quad's coordinates are one packed texel to the right.
bool CDisplay_NV12::MakeChromaQuads() {
  // The quads cover the half-size U and V targets: for 640 × 480 they span 320 × 240; the shift of
  // 1/640 is one texel of the 640-texel-wide U V texture.
  const float o = 0.25f, w = static_cast<float>(width_ / 2), h = static_cast<float>(height_ / 2);
  const float shift[2] = {0.0f, width_ > 0 ? 1.0f / static_cast<float>(width_) : 0.0f};
  for (int i = 0; i < 2; ++i) {
    const float s = shift[i];
    const QuadVertex1 quad[4] = {{-o, -o, 0, 1, 0xFFFFFFFFu, s, 0},
                                 {w - o, -o, 0, 1, 0xFFFFFFFFu, 1 + s, 0},
                                 {w - o, h - o, 0, 1, 0xFFFFFFFFu, 1 + s, 1},
                                 {-o, h - o, 0, 1, 0xFFFFFFFFu, s, 1}};
    // If the second quad fails, the first stays in chroma_quad_[0]; MakeResources then releases it
    // with everything else.
    if (!MakeFixedQuad(m_pDevice, quad, sizeof quad, kFvfTex1, true, &chroma_quad_[i])) return false;
  }
  return true;
}

bool CDisplay_NV12::MakeResources(int width, int height, const RECT* rect) {
  // A null rect, as on reset, keeps the previous rectangle.
  if (rect) rect_ = *rect;
  width_ = width;
  height_ = height;
  // Example for 640 × 480: Y 640 × 480, U V 640 × 240 (one byte per L8 texel), U and V 320 × 240
  // render targets. An odd height loses its last chroma row through h / 2.
  const UINT w = static_cast<UINT>(width), h = static_cast<UINT>(height);
  const struct {
    UINT width, height;
    DWORD usage;
  } planes[kPlanes] = {{w, h, D3DUSAGE_DYNAMIC},
                       {w, h / 2, D3DUSAGE_DYNAMIC},
                       {w / 2, h / 2, D3DUSAGE_RENDERTARGET},
                       {w / 2, h / 2, D3DUSAGE_RENDERTARGET}};
  // Each step runs only while made is still true, so the first failure stops the rest.
  bool made = MakeTex3Quad(m_pDevice, rect_, mode_, &m_pVertices) && MakeChromaQuads();
  for (int i = 0; made && i < kPlanes; ++i) {
    made = MakeTexture(m_pDevice, planes[i].width, planes[i].height, planes[i].usage, D3DFMT_L8,
                       D3DPOOL_DEFAULT, &m_pTexture[i]);
  }
  // The render target current at creation is kept with a reference and restored in Draw after the
  // chroma passes; it is released with the rest.
  made = made && SurfaceOf(m_pTexture[kU], &surface_[0]) && SurfaceOf(m_pTexture[kV], &surface_[1]) &&
         CurrentTarget(m_pDevice, &saved_target_);
  if (!made) OnLostDevice();
  return made;
}

bool CDisplay_NV12::Update(const uint8_t* picture) {
  if (!HasResources() || !picture) return false;
  // The picture holds Y then U V contiguously: for 640 × 480 the U V rows start at byte 307200 and
  // take 640 × 240 more bytes.
  return UploadPlane(m_pTexture[kY], PlaneName(kY), picture, width_, height_) &&
         UploadPlane(m_pTexture[kUV], PlaneName(kUV), picture + static_cast<size_t>(width_) * height_,
                     width_, height_ / 2);
}

bool CDisplay_NV12::Fill(int red, int green, int blue) {
  if (!HasResources()) return false;
  const YuvColor c = RgbToYuv(red, green, blue);
  const uint8_t pair[2] = {c.u, c.v};
  // Chroma rows are filled in U V pairs: width_ / 2 * 2 bytes, so a width of 641 fills 640 bytes
  // per row.
  return FillTexture(m_pTexture[kY], PlaneName(kY), D3DLOCK_DISCARD, &c.y, 1, width_, height_) &&
         FillTexture(m_pTexture[kUV], PlaneName(kUV), D3DLOCK_DISCARD, pair, 2, width_ / 2 * 2,
                     height_ / 2);
}

void CDisplay_NV12::SplitChroma(Plane target, IDirect3DVertexBuffer9* quad) {
  // kU selects surface_[0] and kV surface_[1].
  HRESULT hr = m_pDevice->SetRenderTarget(0, surface_[target - kU]);
  if (FAILED(hr)) ReportFailure("m_pDevice->SetRenderTarget failed!\nhr=%x", hr);
  hr = m_pDevice->SetTexture(0, m_pTexture[kUV]);
  if (FAILED(hr)) ReportFailure("m_pDevice->SetTexture [Y_TEX] failed!\nhr=%x", hr);
  DrawQuadFan(m_pDevice, quad, sizeof(QuadVertex1));
}

bool CDisplay_NV12::Draw(int mode, const RECT* rect) {
  if (!HasResources()) return false;
  // The chroma passes run without a pixel shader so the L8 bytes are copied unchanged into the U
  // and V targets.
  m_pDevice->SetFVF(kFvfTex1);
  HRESULT hr = m_pDevice->SetPixelShader(nullptr);
  if (FAILED(hr)) ReportFailure("m_pDevice->SetPixelShader ( NULL ) failed!\nhr=%x", hr);
  // Byte-exact splitting; the sampler is left at POINT afterwards.
  m_pDevice->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  m_pDevice->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  m_pDevice->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  SplitChroma(kU, chroma_quad_[0]);
  SplitChroma(kV, chroma_quad_[1]);

  m_pDevice->SetFVF(kFvfTex3);
  hr = m_pDevice->SetPixelShader(m_pShader->shader());
  if (FAILED(hr)) ReportFailure("m_pDevice->SetPixelShader failed!\nhr=%x", hr);
  hr = m_pDevice->SetRenderTarget(0, saved_target_);
  if (FAILED(hr)) ReportFailure("m_pDevice->SetRenderTarget failed!\nhr=%x", hr);
  // The screen quad is followed only after the saved target is back, so it is drawn on the
  // caller's target.
  FollowQuad(mode, rect,
             [this](DWORD flags) { return WriteTex3Quad(m_pVertices, rect_, mode_, flags); });
  IDirect3DTexture9* const planes[3] = {m_pTexture[kY], m_pTexture[kU], m_pTexture[kV]};
  DrawYuv420Planes(m_pDevice, *m_pShader, planes, m_pVertices);
  // True even when single calls failed; those are only reported. Only missing resources answer
  // false.
  return true;
}

// Works on a partly made display too, since ReleaseInto skips nulls; the destructor and a failed
// MakeResources rely on this.
bool CDisplay_NV12::OnLostDevice() {
  ReleaseInto(&m_pVertices);
  for (auto*& quad : chroma_quad_) ReleaseInto(&quad);
  for (auto*& surface : surface_) ReleaseInto(&surface);
  for (auto*& texture : m_pTexture) ReleaseInto(&texture);
  ReleaseInto(&saved_target_);
  return true;
}

// A null rect keeps the rectangle; the last width and height are used again.
bool CDisplay_NV12::OnResetDevice() { return MakeResources(width_, height_, nullptr); }
