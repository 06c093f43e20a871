// Textures, surfaces, vertex buffers and pixel shaders of a device.
#include <cstring>
#include <mutex>

#include "platform/d3d9/device.h"
#include "platform/d3d9/hooks.h"

namespace zrd3d {

namespace {
// One mutex guards the counts of every object, together with the core's live_default adjustments
// made under it.
std::mutex g_ref_mu;
}

RefBase::RefBase(std::shared_ptr<Core> core, bool counts_default)
    : core_(std::move(core)), counts_default_(counts_default) {
  if (counts_default_) ++core_->live_default;
}

RefBase::~RefBase() = default;

ULONG RefBase::AppAddRef() {
  std::lock_guard<std::mutex> lock(g_ref_mu);
  // Only the step from 0 to 1 counts the object as live again, for example an AddRef on a texture
  // that surfaces keep alive after its application count reached 0.
  if (app_++ == 0 && counts_default_) ++core_->live_default;
  return static_cast<ULONG>(app_);
}

ULONG RefBase::AppRelease() {
  bool gone = false;
  long left;
  {
    std::lock_guard<std::mutex> lock(g_ref_mu);
    // A Release at zero changes nothing and returns 0, so extra Releases cannot push the count
    // below zero.
    if (app_ == 0) return 0;
    left = --app_;
    if (left == 0 && counts_default_) --core_->live_default;
    gone = left == 0 && internal_ == 0;
  }
  // Deletion happens outside the mutex. keep holds the core past the destruction of core_, and
  // Current is the core's guard, under which the destructors' GL deletions run.
  if (gone) {
    std::shared_ptr<Core> keep = core_;
    Current cur(keep.get());
    delete this;
  }
  return static_cast<ULONG>(left);
}

void RefBase::MakeInternal() {
  std::lock_guard<std::mutex> lock(g_ref_mu);
  // With no application reference left, there is nothing to convert.
  if (app_ == 0) return;
  --app_;
  ++internal_;
  if (app_ == 0 && counts_default_) --core_->live_default;
}

void RefBase::Hold() {
  std::lock_guard<std::mutex> lock(g_ref_mu);
  ++internal_;
}

void RefBase::Drop() {
  bool gone;
  {
    std::lock_guard<std::mutex> lock(g_ref_mu);
    gone = --internal_ == 0 && app_ == 0;
  }
  if (gone) {
    std::shared_ptr<Core> keep = core_;
    Current cur(keep.get());
    delete this;
  }
}

TextureImpl* AsTexture(IDirect3DBaseTexture9* texture) {
  // The first cast moves down to IDirect3DTexture9 and the second moves to the TextureImpl that
  // holds it, adjusting the pointer across the two bases.
  return texture ? static_cast<TextureImpl*>(static_cast<IDirect3DTexture9*>(texture)) : nullptr;
}

SurfaceImpl* AsSurface(IDirect3DSurface9* surface) { return static_cast<SurfaceImpl*>(surface); }

// ---- textures ----

TextureImpl::TextureImpl(std::shared_ptr<Core> core, DeviceImpl* dev, UINT w, UINT h, DWORD use,
                         D3DFORMAT fmt, D3DPOOL p, bool counted)
    : RefBase(std::move(core), counted && p == D3DPOOL_DEFAULT),
      width(w),
      height(h),
      usage(use),
      format(fmt),
      pool(p),
      info(FindFormat(fmt)),
      device(dev) {}

TextureImpl::~TextureImpl() {
  if (fbo) glDeleteFramebuffers(1, &fbo);
  if (tex) glDeleteTextures(1, &tex);
}

bool TextureImpl::Init() {
  if (!info) return false;
  // A CPU copy exists only for lockable, non-render-target textures. With 4-byte pixels, width 10
  // and padding 4, the pitch is 44 and the copy is 44 times height bytes.
  const bool lockable = pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC);
  if (lockable && !(usage & D3DUSAGE_RENDERTARGET)) {
    pitch = width * info->bytes + PitchPadding();
    cpu.assign(static_cast<size_t>(pitch) * height, 0);
  }
  // System-memory and scratch textures stay CPU-only, so tex stays 0 and both Upload and
  // Framebuffer do nothing for them.
  if (pool == D3DPOOL_SYSTEMMEM || pool == D3DPOOL_SCRATCH) return true;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  // Base and max level 0 make the single level complete without mipmaps.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, info->swizzle);
  // Clears errors left by earlier calls, so the check after glTexImage2D reports that call alone.
  while (glGetError() != GL_NO_ERROR) {
  }
  glTexImage2D(GL_TEXTURE_2D, 0, info->internal, width, height, 0, info->gl_format, info->gl_type,
               nullptr);
  const bool ok = glGetError() == GL_NO_ERROR;
  glBindTexture(GL_TEXTURE_2D, 0);
  return ok;
}

void TextureImpl::Upload() {
  if (!tex || cpu.empty()) return;
  glBindTexture(GL_TEXTURE_2D, tex);
  // Alignment 1 stops GL from assuming its own row padding; the row length below supplies the real
  // stride.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // A pitch of 44 with 4-byte pixels gives one upload with a row length of 11 pixels. A pitch of
  // 42 is not a whole number of pixels, so it falls back to one upload per row.
  if (pitch % info->bytes == 0) {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch / info->bytes);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, info->gl_format, info->gl_type,
                    cpu.data());
    // Resets the row length so that later uploads elsewhere read tightly packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  } else {
    for (UINT y = 0; y < height; ++y)
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width, 1, info->gl_format, info->gl_type,
                      cpu.data() + static_cast<size_t>(y) * pitch);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

GLuint TextureImpl::Framebuffer() {
  // Cached after the first success; a texture without GL storage never gets one.
  if (fbo || !tex) return fbo;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  // An incomplete framebuffer is deleted and fbo goes back to 0, so the next call tries again.
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    fbo = 0;
  }
  return fbo;
}

HRESULT TextureImpl::GetDevice(IDirect3DDevice9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  // The caller receives a reference of its own and must Release it.
  device->AddRef();
  *out = device;
  return D3D_OK;
}

HRESULT TextureImpl::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (level != 0 || !desc) return D3DERR_INVALIDCALL;
  *desc = {format, D3DRTYPE_SURFACE, usage, pool, D3DMULTISAMPLE_NONE, 0, width, height};
  return D3D_OK;
}

HRESULT TextureImpl::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
  HRESULT hr;
  // The hook is consulted before any argument check, so it can fail even a valid call.
  if (HookFails("GetSurfaceLevel", &hr)) return hr;
  if (level != 0 || !surface) return D3DERR_INVALIDCALL;
  *surface = new SurfaceImpl(this);
  return D3D_OK;
}

HRESULT TextureImpl::LockRect(UINT level, D3DLOCKED_RECT* out, const RECT* rect, DWORD flags) {
  HRESULT hr;
  if (HookFails("LockRect", &hr)) return hr;
  Current cur(core());
  if (level != 0 || !out || locked || cpu.empty()) return D3DERR_INVALIDCALL;
  size_t offset = 0;
  if (rect) {
    // right and bottom are exclusive, and empty rectangles are refused. With top 2, left 3, pitch
    // 44 and 4-byte pixels, the offset is 2*44+3*4 = 100.
    if (rect->left < 0 || rect->top < 0 || rect->right > static_cast<LONG>(width) ||
        rect->bottom > static_cast<LONG>(height) || rect->left >= rect->right ||
        rect->top >= rect->bottom)
      return D3DERR_INVALIDCALL;
    offset = static_cast<size_t>(rect->top) * pitch + static_cast<size_t>(rect->left) * info->bytes;
  }
  locked = true;
  lock_readonly = (flags & D3DLOCK_READONLY) != 0;
  // Always the full row pitch, even for a sub-rectangle, so rows of the rectangle stay pitch bytes
  // apart.
  out->Pitch = static_cast<INT>(pitch);
  out->pBits = cpu.data() + offset;
  return D3D_OK;
}

HRESULT TextureImpl::UnlockRect(UINT level) {
  HRESULT hr;
  if (HookFails("UnlockRect", &hr)) return hr;
  Current cur(core());
  if (level != 0 || !locked) return D3DERR_INVALIDCALL;
  locked = false;
  if (!lock_readonly) {
    // The observer and the upload both receive the whole CPU copy, whatever rectangle was locked.
    ObserveTextureWrite(width, height, pitch, cpu.data());
    Upload();
  }
  return D3D_OK;
}

// ---- surfaces ----

SurfaceImpl::SurfaceImpl(TextureImpl* t)
    : RefBase(t->device->shared_core(), t->pool == D3DPOOL_DEFAULT), texture(t) {
  // The surface counts as default-pool by the texture's pool alone, even when the texture itself
  // was created uncounted.
  t->Hold();
}

SurfaceImpl::~SurfaceImpl() { texture->Drop(); }

HRESULT SurfaceImpl::GetDesc(D3DSURFACE_DESC* desc) { return texture->GetLevelDesc(0, desc); }

HRESULT SurfaceImpl::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  return texture->LockRect(0, locked, rect, flags);
}

HRESULT SurfaceImpl::UnlockRect() { return texture->UnlockRect(0); }

// ---- vertex buffers ----

VertexBufferImpl::VertexBufferImpl(std::shared_ptr<Core> core, DeviceImpl* dev, UINT length,
                                   DWORD use, DWORD f, D3DPOOL p)
    : RefBase(std::move(core), p == D3DPOOL_DEFAULT),
      device(dev),
      data(length, 0),
      usage(use),
      fvf(f),
      pool(p) {}

HRESULT VertexBufferImpl::GetDevice(IDirect3DDevice9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  device->AddRef();
  *out = device;
  return D3D_OK;
}

HRESULT VertexBufferImpl::Lock(UINT offset, UINT size, void** out, DWORD flags) {
  HRESULT hr;
  if (HookFails("Lock", &hr)) return hr;
  // Guards with the core's recursive mutex and not with Current, since locking makes no GL calls.
  std::lock_guard<std::recursive_mutex> lock(core()->mu);
  if (!out || locked || offset > data.size()) return D3DERR_INVALIDCALL;
  // A size of 0 means up to the end: 100 bytes at offset 40 gives 60. An offset equal to the
  // length gives an empty lock.
  if (size == 0) size = static_cast<UINT>(data.size() - offset);
  // offset is already no larger than the length, so the subtraction cannot wrap.
  if (size > data.size() - offset) return D3DERR_INVALIDCALL;
  locked = true;
  *out = data.data() + offset;
  return D3D_OK;
}

HRESULT VertexBufferImpl::Unlock() {
  HRESULT hr;
  if (HookFails("Unlock", &hr)) return hr;
  std::lock_guard<std::recursive_mutex> lock(core()->mu);
  if (!locked) return D3DERR_INVALIDCALL;
  locked = false;
  return D3D_OK;
}

HRESULT VertexBufferImpl::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = {D3DFMT_UNKNOWN, D3DRTYPE_VERTEXBUFFER, usage, pool, static_cast<UINT>(data.size()), fvf};
  return D3D_OK;
}

// ---- pixel shaders ----

PixelShaderImpl::PixelShaderImpl(std::shared_ptr<Core> core, DeviceImpl* dev,
                                 std::vector<DWORD> c)
    : RefBase(std::move(core), false), device(dev), code(std::move(c)) {}

PixelShaderImpl::~PixelShaderImpl() {
  if (program) glDeleteProgram(program);
}

HRESULT PixelShaderImpl::GetDevice(IDirect3DDevice9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  device->AddRef();
  *out = device;
  return D3D_OK;
}

HRESULT PixelShaderImpl::GetFunction(void* out, UINT* size) {
  if (!size) return D3DERR_INVALIDCALL;
  const UINT bytes = static_cast<UINT>(code.size() * sizeof(DWORD));
  if (out) {
    // A null buffer only reports the size. A buffer that is too small fails and leaves *size
    // unchanged.
    if (*size < bytes) return D3DERR_INVALIDCALL;
    std::memcpy(out, code.data(), bytes);
  }
  *size = bytes;
  return D3D_OK;
}

}  // namespace zrd3d
