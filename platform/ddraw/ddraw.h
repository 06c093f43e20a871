#pragma once
// The DirectDraw calls the fallback video renderer makes, done in software on
// X11: off-screen YUV surfaces are memory planes, the primary surface stands
// for the whole screen, and a blit to it converts the picture to BGRX, scales
// it and puts it into the clipper's window (MIT-SHM when the server has it).
// Each DirectDraw object has an X connection of its own. Not thread-safe per
// object: one object and its surfaces are used from one thread at a time.
#include "platform/win32/types.h"
#include "platform/win32/windef.h"

struct GUID;

// Codes. Those below 0x88760000 are the generic COM ones.
constexpr HRESULT DD_OK = 0;
constexpr HRESULT DDERR_GENERIC = E_FAIL;
constexpr HRESULT DDERR_INVALIDPARAMS = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DDERR_UNSUPPORTED = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT DDERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT DDERR_INVALIDPIXELFORMAT = static_cast<HRESULT>(0x88760091u);
constexpr HRESULT DDERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017Cu);
constexpr HRESULT DDERR_NODIRECTDRAWHW = static_cast<HRESULT>(0x887601B3u);
constexpr HRESULT DDERR_SURFACEBUSY = static_cast<HRESULT>(0x887601AEu);
constexpr HRESULT DDERR_SURFACELOST = static_cast<HRESULT>(0x887601C2u);
constexpr HRESULT DDERR_WASSTILLDRAWING = static_cast<HRESULT>(0x8876021Cu);
constexpr HRESULT DDERR_NOCLIPPERATTACHED = static_cast<HRESULT>(0x88760244u);
constexpr HRESULT DDERR_NOTLOCKED = static_cast<HRESULT>(0x88760248u);

constexpr DWORD DDSCL_NORMAL = 0x8;

// DDSURFACEDESC::dwFlags: which members are valid.
constexpr DWORD DDSD_CAPS = 0x1;
constexpr DWORD DDSD_HEIGHT = 0x2;
constexpr DWORD DDSD_WIDTH = 0x4;
constexpr DWORD DDSD_PITCH = 0x8;
constexpr DWORD DDSD_PIXELFORMAT = 0x1000;
constexpr DWORD DDSD_LPSURFACE = 0x800;

constexpr DWORD DDSCAPS_OFFSCREENPLAIN = 0x40;
constexpr DWORD DDSCAPS_PRIMARYSURFACE = 0x200;
constexpr DWORD DDSCAPS_SYSTEMMEMORY = 0x800;
constexpr DWORD DDSCAPS_VIDEOMEMORY = 0x4000;

constexpr DWORD DDPF_FOURCC = 0x4;
constexpr DWORD DDPF_YUV = 0x200;

constexpr DWORD MAKEFOURCC(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |
         (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) |
         (static_cast<DWORD>(static_cast<BYTE>(d)) << 24);
}
constexpr DWORD FOURCC_YV12 = MAKEFOURCC('Y', 'V', '1', '2');
constexpr DWORD FOURCC_NV12 = MAKEFOURCC('N', 'V', '1', '2');

constexpr DWORD DDLOCK_WAIT = 0x1;
constexpr DWORD DDLOCK_WRITEONLY = 0x20;
constexpr DWORD DDBLT_WAIT = 0x01000000;

struct DDPIXELFORMAT {
  DWORD dwSize;  // 32
  DWORD dwFlags;
  DWORD dwFourCC;
  DWORD dwYUVBitCount;
  DWORD dwYBitMask;
  DWORD dwUBitMask;
  DWORD dwVBitMask;
  DWORD dwYUVAlphaBitMask;
};

struct DDSCAPS {
  DWORD dwCaps;
};

struct DDSURFACEDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  LONG lPitch;
  void* lpSurface;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS ddsCaps;
};

struct DDBLTFX;

// Base of every interface: a reference count; the object goes with the last Release.
class DDUnknown {
public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

protected:
  ~DDUnknown() = default;
};

class IDirectDrawClipper : public DDUnknown {
public:
  // The window whose client area bounds every blit to the primary surface.
  virtual HRESULT SetHWnd(DWORD flags, HWND window) = 0;

protected:
  ~IDirectDrawClipper() = default;
};

class IDirectDrawSurface : public DDUnknown {
public:
  virtual HRESULT SetClipper(IDirectDrawClipper* clipper) = 0;
  // Off-screen surfaces only: fills the pitch and the memory pointer of desc.
  virtual HRESULT Lock(RECT* rect, DDSURFACEDESC* desc, DWORD flags, HANDLE event) = 0;
  virtual HRESULT Unlock(void* rect) = 0;
  // Primary only: draws src_rect of an off-screen surface into dest_rect
  // (screen coordinates; the whole screen when null), clipped to the clipper's
  // window.
  virtual HRESULT Blt(RECT* dest_rect, IDirectDrawSurface* source, RECT* src_rect, DWORD flags,
                      DDBLTFX* fx) = 0;
  virtual HRESULT Restore() = 0;
  virtual HRESULT IsLost() = 0;

protected:
  ~IDirectDrawSurface() = default;
};

class IDirectDraw : public DDUnknown {
public:
  // DDERR_INVALIDPARAMS for a window that does not exist.
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
  // A primary surface (DDSCAPS_PRIMARYSURFACE) or an off-screen YV12 or NV12
  // surface (width, height and a FourCC pixel format).
  virtual HRESULT CreateSurface(DDSURFACEDESC* desc, IDirectDrawSurface** surface,
                                void* outer) = 0;
  virtual HRESULT CreateClipper(DWORD flags, IDirectDrawClipper** clipper, void* outer) = 0;

protected:
  ~IDirectDraw() = default;
};

// driver must be null (the default display, $DISPLAY).
HRESULT DirectDrawCreate(GUID* driver, IDirectDraw** direct_draw, void* outer);

// Client coordinates of window to screen (root window) coordinates. FALSE
// when there is no such window. The client rectangle itself comes from
// GetClientRect of the application-window layer.
BOOL ClientToScreen(HWND window, POINT* point);
