// Device creation and lost-device recovery of the render manager.
#include "media/d3d/d3d_manager.h"
#include "media/d3d/display.h"
#include "media/d3d/font_atlas_text.h"
#include "media/d3d/overlay_text.h"
#include "media/d3d/render_debug.h"

namespace {
unsigned Hr(HRESULT hr) { return static_cast<unsigned>(hr); }
}  // namespace

// Called by Create with the lock held; on failure m_pDevice is null and Create's ReleaseAll drops
// the Direct3D object.
bool CD3DManager::CreateDevice(HWND window, int width, int height, int back_buffers) {
  m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  if (!m_pD3D) {
    RenderDebug()->Error("Direct3DCreate9() failed!");
    return false;
  }
  present_params_ = D3DPRESENT_PARAMETERS{};
  present_params_.BackBufferWidth = static_cast<UINT>(width);
  present_params_.BackBufferHeight = static_cast<UINT>(height);
  // Windowed with an unknown back-buffer format, so the buffer takes the display's current format;
  // presents wait for one vertical retrace.
  present_params_.BackBufferFormat = D3DFMT_UNKNOWN;
  present_params_.BackBufferCount = static_cast<UINT>(back_buffers);
  present_params_.MultiSampleType = D3DMULTISAMPLE_NONE;
  present_params_.SwapEffect = D3DSWAPEFFECT_DISCARD;
  present_params_.hDeviceWindow = 0;
  present_params_.Windowed = TRUE;
  present_params_.EnableAutoDepthStencil = FALSE;
  present_params_.Flags = 0;
  present_params_.PresentationInterval = D3DPRESENT_INTERVAL_ONE;

  // Software vertex processing stays only when the caps cannot be read; with caps, dynamic
  // textures and hardware transform and lighting are required, the latter failing without a
  // message.
  DWORD behaviour = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  D3DCAPS9 caps = {};
  if (SUCCEEDED(m_pD3D->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps))) {
    if (!(caps.Caps2 & D3DCAPS2_DYNAMICTEXTURES)) {
      RenderDebug()->Error("VIDEO CARD NOT SUPPORT D3DCAPS2_DYNAMICTEXTURES!");
      return false;
    }
    if (!(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)) return false;
    behaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING;
  }
  const HRESULT hr = m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, behaviour,
                                          &present_params_, &m_pDevice);
  if (FAILED(hr)) {
    m_pDevice = nullptr;
    RenderDebug()->Error("m_pD3D->CreateDevice failed!\nhr=%x", Hr(hr));
    return false;
  }
  return true;
}

// Default-pool resources must be gone before Reset, or Reset fails.
void CD3DManager::ReleaseDefaultPool() {
  for (auto& display : displays_) display->OnLostDevice();
  for (auto& text : texts_) text->ReleaseResources();
  if (atlas_) atlas_->ReleaseDrawResources();
}

void CD3DManager::RestoreDefaultPool() {
  // A display or text that cannot be re-made refuses to draw until released.
  for (auto& display : displays_) display->OnResetDevice();
  for (auto& text : texts_) text->Render();
  if (atlas_) atlas_->CreateDrawResources();
  // Reset restores default render states, so these are set again.
  m_pDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
  m_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
}

bool CD3DManager::CheckDevice() {
  std::lock_guard<std::mutex> lock(lock_);
  // Only a Present that returned device-lost sets the flag, so a healthy device costs no call
  // here.
  if (!device_lost_) return true;
  if (!m_pDevice) return false;
  const HRESULT hr = m_pDevice->TestCooperativeLevel();
  if (SUCCEEDED(hr)) return true;
  // Still lost: the caller retries later.
  if (hr == D3DERR_DEVICELOST) return false;
  if (hr == D3DERR_DEVICENOTRESET) {
    ReleaseDefaultPool();
    // A failed Reset keeps the flag set, so the next call releases and tries again.
    if (FAILED(m_pDevice->Reset(&present_params_))) return false;
    RestoreDefaultPool();
    device_lost_ = 0;
    return true;
  }
  // Other errors leave the flag set and are reported on each call.
  RenderDebug()->Error("VideoCard UNKNOWN DEVICE ERROR!\nhr=%x", Hr(hr));
  return false;
}
