// The device's life: creation, the back buffer, queries, the lost state,
// reset and present. Resources, states, programs and drawing have files of
// their own.
#include "platform/d3d9/device.h"

#include <cstring>

#include "platform/d3d9/hooks.h"

namespace zrd3d {

// Takes its own reference on d3d_, which the destructor releases last. state_ starts zeroed, so
// every stage, shader and stream binding begins null.
DeviceImpl::DeviceImpl(IDirect3D9* d3d, std::shared_ptr<Core> core,
                       const D3DPRESENT_PARAMETERS& pp, const D3DDEVICE_CREATION_PARAMETERS& cp)
    : d3d_(d3d), core_(std::move(core)), pp_(pp), cp_(cp) {
  d3d_->AddRef();
  std::memset(&state_, 0, sizeof state_);
}

DeviceImpl::~DeviceImpl() {
  {
    // The GL objects are deleted while cur is in scope, and d3d_ is released only after the block
    // closes.
    Current cur(core_.get());
    UnbindAll();
    if (recording_) recording_->Release();
    DropBackBuffer();
    if (ff_program_) glDeleteProgram(ff_program_);
    if (vertex_shader_) glDeleteShader(vertex_shader_);
  }
  d3d_->Release();
}

ULONG DeviceImpl::Release() {
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

bool DeviceImpl::Init() {
  Current cur(core_.get());
  if (!cur.ok()) return false;
  if (!SetUpPrograms() || !MakeBackBuffer()) return false;
  DefaultStates();
  glFrontFace(GL_CCW);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_DITHER);
  // The swap interval is set only when both the function pointer and the extension name are found.
  // The interval is 0 for D3DPRESENT_INTERVAL_IMMEDIATE and 1 for any other value.
  auto fn = reinterpret_cast<void (*)(Display*, GLXDrawable, int)>(
      glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")));
  if (fn && strstr(glXQueryExtensionsString(core_->dpy, DefaultScreen(core_->dpy)),
                   "GLX_EXT_swap_control")) {
    fn(core_->dpy, core_->window,
       pp_.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
  }
  return true;
}

bool DeviceImpl::MakeBackBuffer() {
  // An unknown back-buffer format falls back to X8R8G8B8.
  D3DFORMAT fmt = pp_.BackBufferFormat == D3DFMT_UNKNOWN ? D3DFMT_X8R8G8B8 : pp_.BackBufferFormat;
  back_texture_ = new TextureImpl(core_, this, pp_.BackBufferWidth, pp_.BackBufferHeight,
                                  D3DUSAGE_RENDERTARGET, fmt, D3DPOOL_DEFAULT, false);
  // A texture without a framebuffer is treated like a failed one: it is released and back_texture_
  // is left null.
  if (!back_texture_->Init() || !back_texture_->Framebuffer()) {
    back_texture_->Release();
    back_texture_ = nullptr;
    return false;
  }
  back_surface_ = new SurfaceImpl(back_texture_);
  back_surface_->MakeInternal();
  back_texture_->MakeInternal();
  // The back surface becomes the render target, held through BindTarget, and starts cleared to
  // opaque black.
  BindTarget(back_surface_);
  glBindFramebuffer(GL_FRAMEBUFFER, back_texture_->fbo);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  return true;
}

void DeviceImpl::DropBackBuffer() {
  // The target is unbound first, so its hold is dropped before the back buffer objects are
  // dropped.
  BindTarget(nullptr);
  if (back_surface_) back_surface_->Drop();
  if (back_texture_) back_texture_->Drop();
  back_surface_ = nullptr;
  back_texture_ = nullptr;
}

void DeviceImpl::BindTexture(DWORD stage, TextureImpl* t) {
  // The new texture is held before the old one is dropped, so a texture rebound to the same stage
  // stays held throughout. BindTarget keeps the same order.
  if (t) t->Hold();
  if (state_.tex[stage]) state_.tex[stage]->Drop();
  state_.tex[stage] = t;
}

void DeviceImpl::BindTarget(SurfaceImpl* s) {
  if (s) s->Hold();
  if (target_) target_->Drop();
  target_ = s;
}

void DeviceImpl::UnbindAll() {
  for (UINT i = 0; i < D3D_MAX_STAGES; ++i) BindTexture(i, nullptr);
  if (state_.ps) state_.ps->Drop();
  state_.ps = nullptr;
  if (state_.stream) state_.stream->Drop();
  state_.stream = nullptr;
}

TextureImpl* DeviceImpl::TargetTexture() const { return target_ ? target_->texture : nullptr; }

HRESULT DeviceImpl::TestCooperativeLevel() {
  HRESULT hr;
  if (HookFails("TestCooperativeLevel", &hr)) return hr;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  // Trace with lost_checks at 2: the first two calls answer DEVICELOST and decrement the count.
  // The third call moves to kNotReset and answers DEVICENOTRESET, and later calls keep answering
  // that until Reset sets kNone.
  if (core_->lost == LostState::kLost) {
    if (core_->lost_checks > 0) {
      --core_->lost_checks;
      return D3DERR_DEVICELOST;
    }
    core_->lost = LostState::kNotReset;
  }
  return core_->lost == LostState::kNotReset ? D3DERR_DEVICENOTRESET : D3D_OK;
}

HRESULT DeviceImpl::GetDirect3D(IDirect3D9** d3d) {
  if (!d3d) return D3DERR_INVALIDCALL;
  d3d_->AddRef();
  *d3d = d3d_;
  return D3D_OK;
}

HRESULT DeviceImpl::GetDeviceCaps(D3DCAPS9* caps) {
  HRESULT hr;
  if (HookFails("GetDeviceCaps", &hr)) return hr;
  if (!caps) return D3DERR_INVALIDCALL;
  FillCaps(caps);
  return D3D_OK;
}

HRESULT DeviceImpl::GetDisplayMode(UINT, D3DDISPLAYMODE* mode) {
  return d3d_->GetAdapterDisplayMode(0, mode);
}

HRESULT DeviceImpl::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) {
  if (!params) return D3DERR_INVALIDCALL;
  *params = cp_;
  return D3D_OK;
}

HRESULT DeviceImpl::Reset(D3DPRESENT_PARAMETERS* params) {
  HRESULT hr;
  if (HookFails("Reset", &hr)) return hr;
  // Only windowed parameters are accepted.
  if (!params || !params->Windowed) return D3DERR_INVALIDCALL;
  Current cur(core_.get());
  if (recording_) return D3DERR_INVALIDCALL;
  // Bindings are dropped before the live default-pool check, and they stay dropped if Reset then
  // refuses.
  UnbindAll();
  if (core_->live_default.load() > 0) return D3DERR_INVALIDCALL;
  D3DPRESENT_PARAMETERS pp = *params;
  // A zero width or height takes the window's current size. On success, the filled-in parameters
  // are copied back to the caller.
  if (pp.BackBufferWidth == 0 || pp.BackBufferHeight == 0) {
    XWindowAttributes wa;
    if (!XGetWindowAttributes(core_->dpy, core_->window, &wa)) return D3DERR_INVALIDCALL;
    if (pp.BackBufferWidth == 0) pp.BackBufferWidth = static_cast<UINT>(wa.width);
    if (pp.BackBufferHeight == 0) pp.BackBufferHeight = static_cast<UINT>(wa.height);
  }
  D3DPRESENT_PARAMETERS old = pp_;
  pp_ = pp;
  DropBackBuffer();
  // On failure the old parameters are restored and a back buffer is rebuilt from them before
  // INVALIDCALL is returned.
  if (!MakeBackBuffer()) {
    pp_ = old;
    MakeBackBuffer();
    return D3DERR_INVALIDCALL;
  }
  *params = pp;
  DefaultStates();
  in_scene_ = false;
  // A successful Reset also ends any lost state and clears the pending lost checks.
  core_->lost = LostState::kNone;
  core_->lost_checks = 0;
  return D3D_OK;
}

HRESULT DeviceImpl::Present(const RECT* source, const RECT* dest, HWND override_window,
                            const void* dirty) {
  HRESULT hr;
  if (HookFails("Present", &hr)) return hr;
  // Only a plain whole-buffer present into the device's own window is supported.
  if (source || dest || override_window || dirty) return D3DERR_INVALIDCALL;
  Current cur(core_.get());
  if (!cur.admitted()) return D3D_OK;  // the process exits: nothing is shown any more
  if (Lost()) return D3DERR_DEVICELOST;
  XWindowAttributes wa;
  // The first TakeXErrors discards pending X errors, so only an error raised by
  // XGetWindowAttributes counts. A failed query or context marks the device lost.
  TakeXErrors(core_->dpy);
  if (!cur.ok() || !XGetWindowAttributes(core_->dpy, core_->window, &wa) ||
      TakeXErrors(core_->dpy)) {
    core_->lost = LostState::kLost;
    return D3DERR_DEVICELOST;
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, back_texture_->fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  const bool same = static_cast<UINT>(wa.width) == pp_.BackBufferWidth &&
                    static_cast<UINT>(wa.height) == pp_.BackBufferHeight;
  // The destination rectangle runs from wa.height down to 0, which flips the image vertically.
  // Matching sizes use nearest filtering; a 640x480 buffer shown in a 1280x960 window uses linear
  // filtering.
  glBlitFramebuffer(0, 0, pp_.BackBufferWidth, pp_.BackBufferHeight, 0, wa.height, wa.width, 0,
                    GL_COLOR_BUFFER_BIT, same ? GL_NEAREST : GL_LINEAR);
  glXSwapBuffers(core_->dpy, core_->window);
  XSync(core_->dpy, False);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return D3D_OK;
}

HRESULT DeviceImpl::GetBackBuffer(UINT swap_chain, UINT index, D3DBACKBUFFER_TYPE,
                                  IDirect3DSurface9** surface) {
  if (swap_chain != 0 || index != 0 || !surface || !back_surface_) return D3DERR_INVALIDCALL;
  // The caller receives its own reference.
  back_surface_->AppAddRef();
  *surface = back_surface_;
  return D3D_OK;
}

}  // namespace zrd3d
