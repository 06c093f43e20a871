#include "media/d3d/display_two_step.h"

#include <cstring>

#include "media/d3d/display_upload.h"
#include "media/d3d/quad_vertex.h"
#include "media/d3d/render_debug.h"

namespace {

unsigned Hr(HRESULT hr) { return static_cast<unsigned>(hr); }

}  // namespace

CTwoStepDisplay::~CTwoStepDisplay() {
  ReleaseFirstPassQuad();
  ReleaseScreenStep();
}

bool CTwoStepDisplay::MakeFirstPassQuad(const void* quad, UINT bytes, DWORD fvf) {
  if (FAILED(m_pDevice->CreateVertexBuffer(bytes, 0, fvf, D3DPOOL_DEFAULT, &first_pass_, nullptr))) {
    first_pass_ = nullptr;
    return false;
  }
  void* data = nullptr;
  if (FAILED(first_pass_->Lock(0, 0, &data, 0))) return false;
  std::memcpy(data, quad, bytes);
  return SUCCEEDED(first_pass_->Unlock());
}

void CTwoStepDisplay::ReleaseFirstPassQuad() { ReleaseInto(&first_pass_); }

bool CTwoStepDisplay::HasScreenStep() const {
  return screen_quad_ && intermediate_ && intermediate_surface_ && saved_target_;
}

bool CTwoStepDisplay::WriteScreenQuad(DWORD lock_flags) {
  return WriteTex1Quad(screen_quad_, rect_, mode_, lock_flags);
}

bool CTwoStepDisplay::MakeScreenStep(int width, int height) {
  HRESULT hr = m_pDevice->CreateVertexBuffer(4 * sizeof(QuadVertex1),
                                             D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kFvfTex1,
                                             D3DPOOL_DEFAULT, &screen_quad_, nullptr);
  if (FAILED(hr)) {
    screen_quad_ = nullptr;
    RenderDebug()->Error("m_pDevice->CreateVertexBuffer failed!\nhr=%x", Hr(hr));
    ReleaseScreenStep();
    return false;
  }
  if (!WriteScreenQuad(0)) {
    ReleaseScreenStep();
    return false;
  }
  hr = m_pDevice->CreateTexture(static_cast<UINT>(width), static_cast<UINT>(height), 1,
                                D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                &intermediate_, nullptr);
  if (FAILED(hr)) {
    intermediate_ = nullptr;
    RenderDebug()->Error("m_pDevice->CreateTexture failed!\nhr=%x", Hr(hr));
    ReleaseScreenStep();
    return false;
  }
  hr = intermediate_->GetSurfaceLevel(0, &intermediate_surface_);
  if (FAILED(hr)) {
    intermediate_surface_ = nullptr;
    RenderDebug()->Error("m_pTexture[i]->GetSurfaceLevel failed!\nhr=%x", Hr(hr));
    ReleaseScreenStep();
    return false;
  }
  hr = m_pDevice->GetRenderTarget(0, &saved_target_);
  if (FAILED(hr)) {
    saved_target_ = nullptr;
    RenderDebug()->Error("m_pDevice->GetRenderTarget failed!\nhr=%x", Hr(hr));
    ReleaseScreenStep();
    return false;
  }
  return true;
}

void CTwoStepDisplay::ReleaseScreenStep() {
  ReleaseInto(&screen_quad_);
  ReleaseInto(&intermediate_surface_);
  ReleaseInto(&intermediate_);
  ReleaseInto(&saved_target_);
}

bool CTwoStepDisplay::TargetIntermediate() {
  const HRESULT hr = m_pDevice->SetRenderTarget(0, intermediate_surface_);
  if (FAILED(hr)) {
    RenderDebug()->Error("m_pDevice->SetRenderTarget failed!\nhr=%x", Hr(hr));
    return false;
  }
  return true;
}

void CTwoStepDisplay::DrawScreenStep(int mode, const RECT* rect) {
  HRESULT hr = m_pDevice->SetRenderTarget(0, saved_target_);
  if (FAILED(hr)) RenderDebug()->Error("m_pDevice->SetRenderTarget FAILED!\nhr=%x", Hr(hr));
  hr = m_pDevice->SetPixelShader(nullptr);
  if (FAILED(hr)) RenderDebug()->Error("m_pDevice->SetPixelShader FAILED!\nhr=%x", Hr(hr));
  FollowQuad(mode, rect, [this](DWORD flags) { return WriteScreenQuad(flags); });
  m_pDevice->SetFVF(kFvfTex1);
  m_pDevice->SetTexture(0, intermediate_);
  DrawQuadFan(m_pDevice, screen_quad_, sizeof(QuadVertex1));
}
