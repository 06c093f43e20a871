/*
 * Draws 16- and 32-bit RGB pictures straight from one dynamic texture in the picture's format,
 * with no pixel shader. Create picks the format and bytes per pixel from the id before
 * MakeResources, so OnResetDevice makes the texture again in the same format. Draw rewrites the
 * quad through FollowQuad only when the mode or rectangle changed. Fill lets the device convert
 * the colour through a temporary render target and a system-memory copy.
 */
#include "media/d3d/display_rgb32.h"

#include <new>

#include "media/d3d/display_device.h"
#include "media/d3d/quad_vertex.h"
#include "media/d3d/texture_write.h"

// The shader cache is not used; null when the allocation fails.
CDisplay* CreateDisplayRgb32(IDirect3DDevice9* device, CPixelShader**) {
  return new (std::nothrow) CDisplay_RGB32(device);
}

CDisplay_RGB32::~CDisplay_RGB32() { OnLostDevice(); }

bool CDisplay_RGB32::Create(int width, int height, int id, const RECT* rect) {
  id_ = id;
  switch (id) {
    // bytes_per_pixel_ sets the row size Update uploads.
    case 7: format_ = D3DFMT_R5G6B5, bytes_per_pixel_ = 2; break;
    case 8: format_ = D3DFMT_X1R5G5B5, bytes_per_pixel_ = 2; break;
    case 9: format_ = D3DFMT_A8R8G8B8, bytes_per_pixel_ = 4; break;
    default: return false;
  }
  return MakeResources(width, height, rect);
}

bool CDisplay_RGB32::WriteQuad(DWORD lock_flags) {
  return WriteTex1Quad(m_pVertices, rect_, mode_, lock_flags);
}

bool CDisplay_RGB32::MakeResources(int width, int height, const RECT* rect) {
  if (rect) rect_ = *rect;
  width_ = width;
  height_ = height;
  // Either failure releases what was made; the quad starts with mode_, 2 until a Draw changes it.
  if (!MakeTex1Quad(m_pDevice, rect_, mode_, &m_pVertices) ||
      !MakeTexture(m_pDevice, static_cast<UINT>(width), static_cast<UINT>(height), D3DUSAGE_DYNAMIC,
                   format_, D3DPOOL_DEFAULT, &m_pTexture)) {
    OnLostDevice();
    return false;
  }
  return true;
}

bool CDisplay_RGB32::Update(const uint8_t* picture) {
  if (!HasResources() || !picture) return false;
  // Row bytes are width × bytes per pixel: 2560 for a 640-pixel A8R8G8B8 picture.
  return UploadPlane(m_pTexture, PlaneName(0), picture, width_ * bytes_per_pixel_, height_);
}

// The device converts the colour into the texture's format: filled on a
// render target, read back into system memory, copied into the texture.
bool CDisplay_RGB32::Fill(int red, int green, int blue) {
  if (!HasResources()) return false;
  IDirect3DTexture9* target = nullptr;
  IDirect3DTexture9* system = nullptr;
  IDirect3DSurface9* target_surface = nullptr;
  IDirect3DSurface9* system_surface = nullptr;
  const UINT w = static_cast<UINT>(width_), h = static_cast<UINT>(height_);
  // Opaque ARGB with each channel cut to its low byte: (255, 128, 0) gives 0xFFFF8000, and a red
  // of 300 counts as 44.
  const D3DCOLOR color = 0xFF000000u + static_cast<D3DCOLOR>(red & 0xFF) * 65536u +
                         static_cast<D3DCOLOR>(green & 0xFF) * 256u +
                         static_cast<D3DCOLOR>(blue & 0xFF);
  // The chain stops at its first failure without reporting it; whatever temporaries were made are
  // released below. UpdateTexture copies the system-memory result into the display's texture.
  const bool ok =
      SUCCEEDED(m_pDevice->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, format_, D3DPOOL_DEFAULT,
                                         &target, nullptr)) &&
      SUCCEEDED(target->GetSurfaceLevel(0, &target_surface)) &&
      SUCCEEDED(m_pDevice->ColorFill(target_surface, nullptr, color)) &&
      SUCCEEDED(m_pDevice->CreateTexture(w, h, 1, 0, format_, D3DPOOL_SYSTEMMEM, &system,
                                         nullptr)) &&
      SUCCEEDED(system->GetSurfaceLevel(0, &system_surface)) &&
      SUCCEEDED(m_pDevice->GetRenderTargetData(target_surface, system_surface)) &&
      SUCCEEDED(m_pDevice->UpdateTexture(system, m_pTexture));
  // Released on success and failure alike; ReleaseInto skips the ones never made.
  ReleaseInto(&system_surface);
  ReleaseInto(&target_surface);
  ReleaseInto(&system);
  ReleaseInto(&target);
  return ok;
}

bool CDisplay_RGB32::Draw(int mode, const RECT* rect) {
  if (!HasResources()) return false;
  m_pDevice->SetFVF(kFvfTex1);
  HRESULT hr = m_pDevice->SetPixelShader(nullptr);
  if (FAILED(hr)) ReportFailure("m_pDevice->SetPixelShader failed!\nhr=%x", hr);
  // The quad is rewritten only when the mode or rectangle changed; on a failed write the old quad
  // is drawn.
  FollowQuad(mode, rect, [this](DWORD flags) { return WriteQuad(flags); });
  hr = m_pDevice->SetTexture(0, m_pTexture);
  if (FAILED(hr)) ReportFailure("m_pDevice->SetTexture [Y_TEX] failed!\nhr=%x", hr);
  DrawQuadFan(m_pDevice, m_pVertices, sizeof(QuadVertex1));
  return true;
}

bool CDisplay_RGB32::OnLostDevice() {
  ReleaseInto(&m_pVertices);
  ReleaseInto(&m_pTexture);
  return true;
}

// A null rect keeps the rectangle; the format chosen in Create is kept.
bool CDisplay_RGB32::OnResetDevice() { return MakeResources(width_, height_, nullptr); }
