// DirectDrawCreate and the DirectDraw object: cooperative level, surface and
// clipper creation.
#include <new>

#include "platform/ddraw/hooks.h"
#include "platform/ddraw/objects.h"

namespace zrddraw {

namespace {
// Also caps each side so that the int casts of width and height stay in range. At 8192 x 8192 the
// buffer is 8192 x (8192 + 4096) = 100663296 bytes.
constexpr DWORD kMaxSurfaceSide = 8192;
}

HRESULT DirectDraw::SetCooperativeLevel(HWND window, DWORD flags) {
  HRESULT hr;
  // The hook comes first, so a queued failure answers even for bad parameters and leaves window_
  // unchanged.
  if (HookFails("SetCooperativeLevel", &hr)) return hr;
  // A window handle is an X window id: 0 or a window that is gone is none.
  if (!(flags & DDSCL_NORMAL) || !x_->WindowExists(static_cast<unsigned long>(window)))
    return DDERR_INVALIDPARAMS;
  window_ = window;
  return DD_OK;
}

HRESULT DirectDraw::CreateSurface(DDSURFACEDESC* desc, IDirectDrawSurface** surface, void*) {
  HRESULT hr;
  if (HookFails("CreateSurface", &hr)) return hr;
  // dwSize must match exactly. DDSD_CAPS is required because the caps decide the kind of surface.
  if (!desc || !surface || desc->dwSize != sizeof(DDSURFACEDESC) || !(desc->dwFlags & DDSD_CAPS))
    return DDERR_INVALIDPARAMS;
  *surface = nullptr;
  const DWORD caps = desc->ddsCaps.dwCaps;
  // This is checked before the kind of surface, so a primary asking for video memory is refused
  // too.
  if ((caps & DDSCAPS_VIDEOMEMORY) && HookRefusesVideoMemory()) return DDERR_OUTOFVIDEOMEMORY;
  Surface* made = nullptr;
  // A description carrying both primary and off-screen caps gets a primary.
  if (caps & DDSCAPS_PRIMARYSURFACE) {
    made = new (std::nothrow) Surface(x_);
  } else if (caps & DDSCAPS_OFFSCREENPLAIN) {
    const DWORD needed = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    if ((desc->dwFlags & needed) != needed) return DDERR_INVALIDPARAMS;
    if (desc->dwWidth < 1 || desc->dwHeight < 1 || desc->dwWidth > kMaxSurfaceSide ||
        desc->dwHeight > kMaxSurfaceSide)
      return DDERR_INVALIDPARAMS;
    const DDPIXELFORMAT& pf = desc->ddpfPixelFormat;
    const DWORD fourcc = pf.dwFourCC;
    if (!(pf.dwFlags & DDPF_FOURCC) || (fourcc != FOURCC_YV12 && fourcc != FOURCC_NV12))
      return DDERR_INVALIDPIXELFORMAT;
    if (fourcc == FOURCC_YV12 && HookRefusesYV12()) return DDERR_INVALIDPIXELFORMAT;
    made = new (std::nothrow) Surface(x_, static_cast<int>(desc->dwWidth),
                                      static_cast<int>(desc->dwHeight), fourcc);
    // The constructor caught bad_alloc and left the memory empty. Release drops the single initial
    // reference and deletes the surface.
    if (made && !made->HasMemory()) {
      made->Release();
      return DDERR_OUTOFMEMORY;
    }
  } else {
    return DDERR_UNSUPPORTED;
  }
  // Reached when the nothrow new of either kind returned null.
  if (!made) return DDERR_OUTOFMEMORY;
  // Only surfaces that are handed out are counted.
  CountSurfaceCreated();
  *surface = made;
  return DD_OK;
}

HRESULT DirectDraw::CreateClipper(DWORD, IDirectDrawClipper** clipper, void*) {
  HRESULT hr;
  if (HookFails("CreateClipper", &hr)) return hr;
  if (!clipper) return DDERR_INVALIDPARAMS;
  *clipper = new (std::nothrow) Clipper(x_);
  return *clipper ? DD_OK : DDERR_OUTOFMEMORY;
}

HRESULT Clipper::SetHWnd(DWORD, HWND window) {
  HRESULT hr;
  if (HookFails("SetHWnd", &hr)) return hr;
  window_ = window;
  return DD_OK;
}

}  // namespace zrddraw

HRESULT DirectDrawCreate(GUID* driver, IDirectDraw** direct_draw, void*) {
  HRESULT hr;
  if (zrddraw::HookFails("DirectDrawCreate", &hr)) return hr;
  // The driver argument must be null. When a hook fails or the arguments are bad, *direct_draw is
  // left untouched.
  if (!direct_draw || driver) return DDERR_INVALIDPARAMS;
  *direct_draw = nullptr;
  std::shared_ptr<zrddraw::XConnection> x = zrddraw::XConnection::Open();
  // No DISPLAY, or no reachable display, reads as having no DirectDraw hardware.
  if (!x) return DDERR_NODIRECTDRAWHW;
  *direct_draw = new (std::nothrow) zrddraw::DirectDraw(std::move(x));
  return *direct_draw ? DD_OK : DDERR_OUTOFMEMORY;
}
