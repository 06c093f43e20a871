/*
 * Implements the two-pass drawing for displays whose picture must be rearranged before it reaches
 * the screen. A derived display supplies its first-pass quad, and MakeScreenStep builds the screen
 * quad, the intermediate render-target texture and its surface, and saves the current target. Each
 * frame, TargetIntermediate points the device at the intermediate surface for the first pass.
 * DrawScreenStep then switches back and draws that texture through the screen quad. The destructor
 * releases both sets.
 */
#include "media/d3d/display_two_step.h"

#include "media/d3d/display_device.h"
#include "media/d3d/quad_vertex.h"

CTwoStepDisplay::~CTwoStepDisplay() {
  ReleaseFirstPassQuad();
  ReleaseScreenStep();
}

bool CTwoStepDisplay::MakeFirstPassQuad(const void* quad, UINT bytes, DWORD fvf) {
  return MakeFixedQuad(m_pDevice, quad, bytes, fvf, false, &first_pass_);
}

void CTwoStepDisplay::ReleaseFirstPassQuad() { ReleaseInto(&first_pass_); }

bool CTwoStepDisplay::HasScreenStep() const {
  // MakeScreenStep either keeps all four objects or releases them all.
  return screen_quad_ && intermediate_ && intermediate_surface_ && saved_target_;
}

bool CTwoStepDisplay::WriteScreenQuad(DWORD lock_flags) {
  return WriteTex1Quad(screen_quad_, rect_, mode_, lock_flags);
}

bool CTwoStepDisplay::MakeScreenStep(int width, int height) {
  // Each step runs only if the previous one succeeded, so the first failure stops the chain; the
  // intermediate matches the width x height the first pass renders.
  const bool made =
      MakeTex1Quad(m_pDevice, rect_, mode_, &screen_quad_) &&
      MakeTexture(m_pDevice, static_cast<UINT>(width), static_cast<UINT>(height),
                  D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &intermediate_) &&
      SurfaceOf(intermediate_, &intermediate_surface_) && CurrentTarget(m_pDevice, &saved_target_);
  // ReleaseInto skips null pointers, so this frees exactly what the chain made before the failing
  // step.
  if (!made) ReleaseScreenStep();
  return made;
}

void CTwoStepDisplay::ReleaseScreenStep() {
  ReleaseInto(&screen_quad_);
  // The surface came from the texture through SurfaceOf and is released before it.
  ReleaseInto(&intermediate_surface_);
  ReleaseInto(&intermediate_);
  ReleaseInto(&saved_target_);
}

bool CTwoStepDisplay::TargetIntermediate() {
  const HRESULT hr = m_pDevice->SetRenderTarget(0, intermediate_surface_);
  if (FAILED(hr)) {
    ReportFailure("m_pDevice->SetRenderTarget failed!\nhr=%x", hr);
    return false;
  }
  return true;
}

void CTwoStepDisplay::DrawScreenStep(int mode, const RECT* rect) {
  // Failures are reported and drawing continues.
  HRESULT hr = m_pDevice->SetRenderTarget(0, saved_target_);
  if (FAILED(hr)) ReportFailure("m_pDevice->SetRenderTarget FAILED!\nhr=%x", hr);
  // The screen step samples the texture with the fixed-function pipeline, not with the first
  // pass's shader.
  hr = m_pDevice->SetPixelShader(nullptr);
  if (FAILED(hr)) ReportFailure("m_pDevice->SetPixelShader FAILED!\nhr=%x", hr);
  // FollowQuad gets a writer that rebuilds the screen quad from rect_ and mode_ with the lock
  // flags it passes.
  FollowQuad(mode, rect, [this](DWORD flags) { return WriteScreenQuad(flags); });
  m_pDevice->SetFVF(kFvfTex1);
  m_pDevice->SetTexture(0, intermediate_);
  DrawQuadFan(m_pDevice, screen_quad_, sizeof(QuadVertex1));
}
