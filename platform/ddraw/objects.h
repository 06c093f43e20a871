#pragma once
// The objects behind the DirectDraw interfaces.
#include <atomic>
#include <memory>
#include <vector>

#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/x_connection.h"
#include "platform/yuvrgb/yuv_to_rgb32.h"

namespace zrddraw {

// The reference count of every interface; the object goes with the last Release.
template <class Interface>
class RefCounted : public Interface {
public:
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

protected:
  virtual ~RefCounted() = default;

private:
  std::atomic<ULONG> refs_{1};
};

class Clipper final : public RefCounted<IDirectDrawClipper> {
public:
  explicit Clipper(std::shared_ptr<XConnection> x) : x_(std::move(x)) {}
  HRESULT SetHWnd(DWORD flags, HWND window) override;
  HWND Window() const { return window_; }

private:
  ~Clipper() override = default;
  std::shared_ptr<XConnection> x_;
  HWND window_ = 0;
};

class Surface final : public RefCounted<IDirectDrawSurface> {
public:
  // The primary surface: the screen.
  explicit Surface(std::shared_ptr<XConnection> x);
  // An off-screen YV12 or NV12 surface; Memory() is null when it could not
  // be allocated.
  Surface(std::shared_ptr<XConnection> x, int width, int height, DWORD fourcc);

  HRESULT SetClipper(IDirectDrawClipper* clipper) override;
  HRESULT Lock(RECT* rect, DDSURFACEDESC* desc, DWORD flags, HANDLE event) override;
  HRESULT Unlock(void* rect) override;
  HRESULT Blt(RECT* dest_rect, IDirectDrawSurface* source, RECT* src_rect, DWORD flags,
              DDBLTFX* fx) override;
  HRESULT Restore() override;
  HRESULT IsLost() override { return lost_ ? DDERR_SURFACELOST : DD_OK; }

  bool HasMemory() const { return !memory_.empty(); }

  // Rows of pitch bytes: width rounded up to 16.
  static int PitchFor(int width) { return (width + 15) / 16 * 16; }
  // Y plane, then the chroma planes for (height + 1) / 2 rows, so that the
  // pitch x height x 1.5 bytes of an odd height are inside too.
  static size_t BytesFor(int width, int height) {
    return static_cast<size_t>(PitchFor(width)) * (height + (height + 1) / 2);
  }

private:
  ~Surface() override;
  HRESULT Present(const Surface& source, const RECT& src, const RECT& dest);

  std::shared_ptr<XConnection> x_;
  const bool primary_;
  int width_, height_, pitch_ = 0;
  DWORD fourcc_ = 0;
  std::vector<uint8_t> memory_;
  Clipper* clipper_ = nullptr;
  bool locked_ = false;
  bool lost_ = false;
  zryuv::YuvToRgb32 converter_;  // the primary's, for its blits
};

class DirectDraw final : public RefCounted<IDirectDraw> {
public:
  explicit DirectDraw(std::shared_ptr<XConnection> x) : x_(std::move(x)) {}
  HRESULT SetCooperativeLevel(HWND window, DWORD flags) override;
  HRESULT CreateSurface(DDSURFACEDESC* desc, IDirectDrawSurface** surface, void* outer) override;
  HRESULT CreateClipper(DWORD flags, IDirectDrawClipper** clipper, void* outer) override;

private:
  ~DirectDraw() override = default;
  std::shared_ptr<XConnection> x_;
  HWND window_ = 0;
};

}  // namespace zrddraw
