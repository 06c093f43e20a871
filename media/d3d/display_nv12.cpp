#include "media/d3d/display_nv12.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "media/d3d/display_upload.h"
#include "media/d3d/pixel_shader.h"
#include "media/d3d/quad_vertex.h"
#include "media/d3d/render_debug.h"
#include "media/d3d/rgb_to_yuv.h"
#include "media/d3d/shader_cache.h"

namespace {

unsigned Hr(HRESULT hr) { return static_cast<unsigned>(hr); }

}  // namespace

CDisplay* CreateDisplayNv12(IDirect3DDevice9* device, CPixelShader** shader_cache) {
  auto* shader = CachedShader<CShader_YUV420>(shader_cache, kShaderYuv420, device);
  if (!shader) return nullptr;
  return new (std::nothrow) CDisplay_NV12(device, shader);
}

CDisplay_NV12::~CDisplay_NV12() { OnLostDevice(); }

bool CDisplay_NV12::HasResources() const {
  return m_pVertices && chroma_quad_[0] && chroma_quad_[1] && m_pTexture[kY] && m_pTexture[kUV] &&
         m_pTexture[kU] && m_pTexture[kV] && surface_[0] && surface_[1] && saved_target_;
}

bool CDisplay_NV12::Create(int width, int height, int id, const RECT* rect) {
  if (id != 4) return false;
  id_ = id;
  return MakeResources(width, height, rect);
}

bool CDisplay_NV12::Fail(const char* message, HRESULT hr) {
  RenderDebug()->Error(message, Hr(hr));
  OnLostDevice();
  return false;
}

// Pixel x of the U texture takes byte 2x of its U V row, of the V texture
// byte 2x + 1: the V quad's coordinates are one packed texel to the right.
bool CDisplay_NV12::MakeChromaQuads() {
  const float o = 0.25f, w = static_cast<float>(width_ / 2), h = static_cast<float>(height_ / 2);
  const float shift[2] = {0.0f, width_ > 0 ? 1.0f / static_cast<float>(width_) : 0.0f};
  for (int i = 0; i < 2; ++i) {
    HRESULT hr = m_pDevice->CreateVertexBuffer(4 * sizeof(QuadVertex1), 0, kFvfTex1,
                                               D3DPOOL_DEFAULT, &chroma_quad_[i], nullptr);
    if (FAILED(hr)) {
      chroma_quad_[i] = nullptr;
      return Fail("m_pDevice->CreateVertexBuffer failed!\nhr=%x", hr);
    }
    const float s = shift[i];
    const QuadVertex1 quad[4] = {{-o, -o, 0, 1, 0xFFFFFFFFu, s, 0},
                                 {w - o, -o, 0, 1, 0xFFFFFFFFu, 1 + s, 0},
                                 {w - o, h - o, 0, 1, 0xFFFFFFFFu, 1 + s, 1},
                                 {-o, h - o, 0, 1, 0xFFFFFFFFu, s, 1}};
    void* data = nullptr;
    hr = chroma_quad_[i]->Lock(0, 0, &data, 0);
    if (FAILED(hr)) return Fail("m_pVertices->Lock failed!\nhr=%x", hr);
    std::memcpy(data, quad, sizeof quad);
    hr = chroma_quad_[i]->Unlock();
    if (FAILED(hr)) return Fail("m_pVertices->Unlock failed!\nhr=%x", hr);
  }
  return true;
}

bool CDisplay_NV12::MakeResources(int width, int height, const RECT* rect) {
  if (rect) rect_ = *rect;
  width_ = width;
  height_ = height;
  HRESULT hr = m_pDevice->CreateVertexBuffer(4 * sizeof(QuadVertex3),
                                             D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kFvfTex3,
                                             D3DPOOL_DEFAULT, &m_pVertices, nullptr);
  if (FAILED(hr)) {
    m_pVertices = nullptr;
    return Fail("m_pDevice->CreateVertexBuffer failed!\nhr=%x", hr);
  }
  if (!WriteTex3Quad(m_pVertices, rect_, mode_, 0)) {
    OnLostDevice();
    return false;
  }
  if (!MakeChromaQuads()) return false;
  const UINT w = static_cast<UINT>(width), h = static_cast<UINT>(height);
  const struct {
    UINT width, height;
    DWORD usage;
  } planes[kPlanes] = {{w, h, D3DUSAGE_DYNAMIC},
                       {w, h / 2, D3DUSAGE_DYNAMIC},
                       {w / 2, h / 2, D3DUSAGE_RENDERTARGET},
                       {w / 2, h / 2, D3DUSAGE_RENDERTARGET}};
  for (int i = 0; i < kPlanes; ++i) {
    hr = m_pDevice->CreateTexture(planes[i].width, planes[i].height, 1, planes[i].usage, D3DFMT_L8,
                                  D3DPOOL_DEFAULT, &m_pTexture[i], nullptr);
    if (FAILED(hr)) {
      m_pTexture[i] = nullptr;
      return Fail("m_pDevice->CreateTexture failed!\nhr=%x", hr);
    }
  }
  for (int i = 0; i < 2; ++i) {
    hr = m_pTexture[kU + i]->GetSurfaceLevel(0, &surface_[i]);
    if (FAILED(hr)) {
      surface_[i] = nullptr;
      return Fail("m_pTexture[i]->GetSurfaceLevel failed!\nhr=%x", hr);
    }
  }
  hr = m_pDevice->GetRenderTarget(0, &saved_target_);
  if (FAILED(hr)) {
    saved_target_ = nullptr;
    return Fail("m_pDevice->GetRenderTarget failed!\nhr=%x", hr);
  }
  return true;
}

bool CDisplay_NV12::Update(const uint8_t* picture) {
  if (!HasResources() || !picture) return false;
  if (!UploadPicture(m_pTexture[kY], picture, width_, height_)) return false;
  return UploadPicture(m_pTexture[kUV], picture + static_cast<size_t>(width_) * height_, width_,
                       height_ / 2);
}

bool CDisplay_NV12::Fill(int red, int green, int blue) {
  if (!HasResources()) return false;
  const YuvColor c = RgbToYuv(red, green, blue);
  for (int i : {kY, kUV}) {
    D3DLOCKED_RECT locked = {};
    HRESULT hr = m_pTexture[i]->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD);
    if (FAILED(hr)) {
      RenderDebug()->Error("m_pTexture[%d]->LockRect FAILED!\nhr=%x", i, Hr(hr));
      return false;
    }
    auto* row = static_cast<uint8_t*>(locked.pBits);
    const int rows = i == kY ? height_ : height_ / 2;
    for (int r = 0; r < rows; ++r, row += locked.Pitch) {
      if (i == kY) {
        std::memset(row, c.y, static_cast<size_t>(width_));
      } else {
        for (int x = 0; x + 1 < width_; x += 2) row[x] = c.u, row[x + 1] = c.v;
      }
    }
    hr = m_pTexture[i]->UnlockRect(0);
    if (FAILED(hr)) RenderDebug()->Error("m_pTexture[%d]->UnlockRect FAILED!\nhr=%x", i, Hr(hr));
  }
  return true;
}

void CDisplay_NV12::SplitChroma(Plane target, IDirect3DVertexBuffer9* quad) {
  HRESULT hr = m_pDevice->SetRenderTarget(0, surface_[target - kU]);
  if (FAILED(hr)) RenderDebug()->Error("m_pDevice->SetRenderTarget failed!\nhr=%x", Hr(hr));
  hr = m_pDevice->SetTexture(0, m_pTexture[kUV]);
  if (FAILED(hr)) RenderDebug()->Error("m_pDevice->SetTexture [%s] failed!\nhr=%x", "Y_TEX", Hr(hr));
  DrawQuadFan(m_pDevice, quad, sizeof(QuadVertex1));
}

bool CDisplay_NV12::Draw(int mode, const RECT* rect) {
  if (!HasResources()) return false;
  m_pDevice->SetFVF(kFvfTex1);
  HRESULT hr = m_pDevice->SetPixelShader(nullptr);
  if (FAILED(hr)) RenderDebug()->Error("m_pDevice->SetPixelShader ( NULL ) failed!\nhr=%x", Hr(hr));
  // Byte-exact splitting; the sampler is left at POINT afterwards.
  m_pDevice->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  m_pDevice->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  m_pDevice->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  SplitChroma(kU, chroma_quad_[0]);
  SplitChroma(kV, chroma_quad_[1]);

  m_pDevice->SetFVF(kFvfTex3);
  hr = m_pDevice->SetPixelShader(m_pShader->shader());
  if (FAILED(hr)) RenderDebug()->Error("m_pDevice->SetPixelShader failed!\nhr=%x", Hr(hr));
  hr = m_pDevice->SetRenderTarget(0, saved_target_);
  if (FAILED(hr)) RenderDebug()->Error("m_pDevice->SetRenderTarget failed!\nhr=%x", Hr(hr));
  FollowQuad(mode, rect,
             [this](DWORD flags) { return WriteTex3Quad(m_pVertices, rect_, mode_, flags); });
  IDirect3DTexture9* const planes[3] = {m_pTexture[kY], m_pTexture[kU], m_pTexture[kV]};
  DrawYuv420Planes(m_pDevice, *m_pShader, planes, m_pVertices);
  return true;
}

bool CDisplay_NV12::OnLostDevice() {
  ReleaseInto(&m_pVertices);
  for (auto*& quad : chroma_quad_) ReleaseInto(&quad);
  for (auto*& surface : surface_) ReleaseInto(&surface);
  for (auto*& texture : m_pTexture) ReleaseInto(&texture);
  ReleaseInto(&saved_target_);
  return true;
}

bool CDisplay_NV12::OnResetDevice() { return MakeResources(width_, height_, nullptr); }
