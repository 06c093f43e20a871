// Surfaces: off-screen YUV memory planes with Lock and Unlock, the primary
// with its clipper, lost and restored states.
#include <new>

#include "platform/ddraw/hooks.h"
#include "platform/ddraw/objects.h"

namespace zrddraw {

Surface::Surface(std::shared_ptr<XConnection> x)
    : x_(std::move(x)), primary_(true), width_(x_->ScreenWidth()), height_(x_->ScreenHeight()) {}

Surface::Surface(std::shared_ptr<XConnection> x, int width, int height, DWORD fourcc)
    : x_(std::move(x)),
      primary_(false),
      width_(width),
      height_(height),
      pitch_(PitchFor(width)),
      fourcc_(fourcc) {
  // bad_alloc is caught so that CreateSurface can see HasMemory false and answer
  // DDERR_OUTOFMEMORY. Example: width 100 and height 75 give pitch 112, so 112 x (75 + 38) = 12656
  // bytes.
  try {
    memory_.assign(BytesFor(width, height), 0);
  } catch (const std::bad_alloc&) {
    memory_.clear();
  }
}

Surface::~Surface() {
  // Drops the reference that SetClipper took.
  if (clipper_) clipper_->Release();
}

HRESULT Surface::SetClipper(IDirectDrawClipper* clipper) {
  HRESULT hr;
  if (HookFails("SetClipper", &hr)) return hr;
  // AddRef comes before Release, so setting the same clipper again never drops it to zero. A null
  // argument detaches the clipper.
  if (clipper) clipper->AddRef();
  if (clipper_) clipper_->Release();
  clipper_ = static_cast<Clipper*>(clipper);
  return DD_OK;
}

HRESULT Surface::Lock(RECT* rect, DDSURFACEDESC* desc, DWORD, HANDLE) {
  HRESULT hr;
  if (HookFails("Lock", &hr)) return hr;
  // A loss armed by the hook is applied before any other check, so it sticks until Restore.
  if (HookLosesSurface("Lock")) lost_ = true;
  if (lost_) return DDERR_SURFACELOST;
  if (primary_) return DDERR_UNSUPPORTED;
  // Only whole-surface locks are accepted, so rect must be null.
  if (rect || !desc) return DDERR_INVALIDPARAMS;
  if (locked_) return DDERR_SURFACEBUSY;
  desc->dwFlags |= DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_LPSURFACE | DDSD_PIXELFORMAT;
  desc->dwWidth = static_cast<DWORD>(width_);
  desc->dwHeight = static_cast<DWORD>(height_);
  desc->lPitch = pitch_;
  // memory_ is only filled in the constructor, so this pointer stays valid for the surface's life.
  desc->lpSurface = memory_.data();
  desc->ddpfPixelFormat = DDPIXELFORMAT{sizeof(DDPIXELFORMAT), DDPF_FOURCC | DDPF_YUV, fourcc_, 8,
                                        0, 0, 0, 0};
  // Until Unlock, a second Lock answers DDERR_SURFACEBUSY, and so does a Blt from this surface.
  locked_ = true;
  return DD_OK;
}

HRESULT Surface::Unlock(void*) {
  HRESULT hr;
  if (HookFails("Unlock", &hr)) return hr;
  // Unlock does not look at lost_, so a lost surface can still be unlocked.
  if (!locked_) return DDERR_NOTLOCKED;
  locked_ = false;
  return DD_OK;
}

HRESULT Surface::Restore() {
  HRESULT hr;
  if (HookFails("Restore", &hr)) return hr;
  // Only the flag is cleared; the plane contents are kept.
  lost_ = false;
  return DD_OK;
}

HRESULT Surface::Blt(RECT* dest_rect, IDirectDrawSurface* source, RECT* src_rect, DWORD,
                     DDBLTFX*) {
  HRESULT hr;
  if (HookFails("Blt", &hr)) return hr;
  if (HookLosesSurface("Blt")) lost_ = true;
  if (lost_) return DDERR_SURFACELOST;
  if (!primary_) return DDERR_UNSUPPORTED;
  auto* from = static_cast<Surface*>(source);
  if (!from || from->primary_) return DDERR_INVALIDPARAMS;
  if (from->lost_) return DDERR_SURFACELOST;
  if (from->locked_) return DDERR_SURFACEBUSY;
  // A null src_rect means the whole source. Either way, the rectangle must be non-empty and inside
  // the source.
  const RECT src = src_rect ? *src_rect : RECT{0, 0, from->width_, from->height_};
  if (src.left < 0 || src.top < 0 || src.right > from->width_ || src.bottom > from->height_ ||
      src.right <= src.left || src.bottom <= src.top)
    return DDERR_INVALIDPARAMS;
  const RECT dest = dest_rect ? *dest_rect : RECT{0, 0, width_, height_};
  // An empty destination succeeds without drawing. This check comes before the clipper check, so
  // no clipper is needed for it.
  if (dest.right <= dest.left || dest.bottom <= dest.top) return DD_OK;
  // A clipper whose window is 0 counts as none.
  if (!clipper_ || !clipper_->Window()) return DDERR_NOCLIPPERATTACHED;
  return Present(*from, src, dest);
}

}  // namespace zrddraw
