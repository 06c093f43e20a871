// The device's resource calls: textures, vertex buffers, surfaces, copies
// between pools, colour fills and the render target.
#include <cstring>
#include <utility>

#include "platform/d3d9/device.h"
#include "platform/d3d9/hooks.h"

namespace zrd3d {

HRESULT DeviceImpl::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                  D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture,
                                  HANDLE* shared) {
  HRESULT hr;
  if (HookFails("CreateTexture", &hr)) return hr;
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  // Only one level is made, so levels must be 0 or 1; shared handles are refused.
  if (width == 0 || height == 0 || levels > 1 || shared) return D3DERR_INVALIDCALL;
  const FormatInfo* info = FindFormat(format);
  if (!info) return D3DERR_INVALIDCALL;
  // Render-target and dynamic textures must live in the default pool.
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC)) && pool != D3DPOOL_DEFAULT)
    return D3DERR_INVALIDCALL;
  if (width > static_cast<UINT>(Adapter().max_texture) ||
      height > static_cast<UINT>(Adapter().max_texture))
    return D3DERR_INVALIDCALL;
  // Calls that make GL calls hold a Current on the core. Calls that only read or change recorded
  // state take the core's mutex instead.
  Current cur(core_.get());
  auto* t = new TextureImpl(core_, this, width, height, usage, format, pool, true);
  // If setup fails, the new texture's reference is released and the call reports out of video
  // memory.
  if (!t->Init()) {
    t->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  *texture = t;
  return D3D_OK;
}

HRESULT DeviceImpl::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer9** buffer, HANDLE* shared) {
  HRESULT hr;
  if (HookFails("CreateVertexBuffer", &hr)) return hr;
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  // Buffers are limited to 64 MiB (64 << 20 bytes). No GL object is made; draws read the buffer's
  // data straight from memory.
  if (length == 0 || shared || length > (64u << 20)) return D3DERR_INVALIDCALL;
  *buffer = new VertexBufferImpl(core_, this, length, usage, fvf, pool);
  return D3D_OK;
}

HRESULT DeviceImpl::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                                D3DPOOL pool, IDirect3DSurface9** surface,
                                                HANDLE* shared) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  IDirect3DTexture9* t = nullptr;
  // The surface is a one-level texture with no usage flags, so the same pool, format and size
  // rules apply.
  HRESULT hr = CreateTexture(width, height, 1, 0, format, pool, &t, shared);
  if (FAILED(hr)) return hr;
  auto* s = new SurfaceImpl(static_cast<TextureImpl*>(t));
  // Drops the reference CreateTexture returned in t.
  t->Release();
  *surface = s;
  return D3D_OK;
}

HRESULT DeviceImpl::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) {
  HRESULT hr;
  if (HookFails("UpdateTexture", &hr)) return hr;
  TextureImpl* src = AsTexture(source);
  TextureImpl* dst = AsTexture(dest);
  // Copies only from system memory into the default pool, between textures of equal size and
  // format.
  if (!src || !dst || src->pool != D3DPOOL_SYSTEMMEM || dst->pool != D3DPOOL_DEFAULT ||
      src->width != dst->width || src->height != dst->height || src->format != dst->format)
    return D3DERR_INVALIDCALL;
  Current cur(core_.get());
  if (!dst->cpu.empty()) {
    // Rows are copied one by one because the two pitches may differ; each row moves width times
    // the format's bytes per pixel.
    for (UINT y = 0; y < src->height; ++y)
      std::memcpy(dst->cpu.data() + static_cast<size_t>(y) * dst->pitch,
                  src->cpu.data() + static_cast<size_t>(y) * src->pitch,
                  static_cast<size_t>(src->width) * src->info->bytes);
    dst->Upload();
  } else {
    // When dst has no CPU copy, the source memory and pitch are swapped in so that Upload reads
    // them, then swapped back. No copy is made, and src ends as it was.
    std::swap(dst->cpu, src->cpu);
    std::swap(dst->pitch, src->pitch);
    dst->Upload();
    std::swap(dst->cpu, src->cpu);
    std::swap(dst->pitch, src->pitch);
  }
  return D3D_OK;
}

HRESULT DeviceImpl::GetRenderTargetData(IDirect3DSurface9* render_target,
                                        IDirect3DSurface9* dest) {
  HRESULT hr;
  if (HookFails("GetRenderTargetData", &hr)) return hr;
  if (!render_target || !dest) return D3DERR_INVALIDCALL;
  TextureImpl* src = AsSurface(render_target)->texture;
  TextureImpl* dst = AsSurface(dest)->texture;
  // The destination must be in system memory and match the target's size and format.
  if (dst->pool != D3DPOOL_SYSTEMMEM || src->width != dst->width ||
      src->height != dst->height || src->format != dst->format)
    return D3DERR_INVALIDCALL;
  Current cur(core_.get());
  GLuint fbo = src->Framebuffer();
  if (!fbo) return D3DERR_INVALIDCALL;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  // Pack alignment 1 stops GL from padding rows. Rows are read one at a time into dst at its own
  // pitch, GL row y to row y.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  for (UINT y = 0; y < src->height; ++y)
    glReadPixels(0, y, src->width, 1, src->info->gl_format, src->info->gl_type,
                 dst->cpu.data() + static_cast<size_t>(y) * dst->pitch);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return D3D_OK;
}

HRESULT DeviceImpl::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) {
  HRESULT hr;
  if (HookFails("ColorFill", &hr)) return hr;
  if (!surface) return D3DERR_INVALIDCALL;
  TextureImpl* t = AsSurface(surface)->texture;
  // Only default-pool surfaces can be filled; a lost device succeeds without filling.
  if (t->pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  Current cur(core_.get());
  if (Lost()) return D3D_OK;
  GLuint fbo = t->Framebuffer();
  if (!fbo) return D3DERR_INVALIDCALL;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  if (rect) {
    glEnable(GL_SCISSOR_TEST);
    // The rectangle becomes a scissor box with row 0 at GL row 0; with no rectangle the whole
    // surface is filled.
    glScissor(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  } else {
    glDisable(GL_SCISSOR_TEST);
  }
  float c[4];
  ColorOf(color, c);
  // The colour mask is reset because a draw may have left channels masked.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(c[0], c[1], c[2], c[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return D3D_OK;
}

HRESULT DeviceImpl::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
  HRESULT hr;
  if (HookFails("SetRenderTarget", &hr)) return hr;
  // Only target 0 exists, and its surface must come from a render-target texture.
  if (index != 0 || !surface) return D3DERR_INVALIDCALL;
  SurfaceImpl* s = AsSurface(surface);
  if (!(s->texture->usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
  Current cur(core_.get());
  BindTarget(s);
  return D3D_OK;
}

HRESULT DeviceImpl::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
  HRESULT hr;
  if (HookFails("GetRenderTarget", &hr)) return hr;
  if (index != 0 || !surface) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  if (!target_) return D3DERR_NOTFOUND;
  // The caller gets a reference of its own. With no target bound, the call returns
  // D3DERR_NOTFOUND.
  target_->AppAddRef();
  *surface = target_;
  return D3D_OK;
}

}  // namespace zrd3d
