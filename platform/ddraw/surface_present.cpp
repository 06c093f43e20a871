// A blit to the primary: the screen rectangle back in the clipper window's
// coordinates, clipped to its client area, converted, scaled and put.
#include <algorithm>

#include "platform/ddraw/objects.h"
#include "platform/ddraw/yuv_to_bgrx.h"

namespace zrddraw {

// dest is in screen coordinates. QueryWindow translates (dest.left, dest.top) into window
// coordinates as (area.x, area.y).
HRESULT Surface::Present(const Surface& from, const RECT& src, const RECT& dest) {
  const auto window = static_cast<unsigned long>(clipper_->Window());
  WindowArea area;
  if (!x_->QueryWindow(window, dest.left, dest.top, &area)) return DDERR_GENERIC;
  // Computed in 64 bits so that right - left cannot overflow for extreme RECTs.
  const int64_t dest_w = static_cast<int64_t>(dest.right) - dest.left;
  const int64_t dest_h = static_cast<int64_t>(dest.bottom) - dest.top;
  // The visible part, in window coordinates.
  const int64_t left = std::max<int64_t>(area.x, 0);
  const int64_t top = std::max<int64_t>(area.y, 0);
  // Example: a 640x480 window with dest landing at (600, -20) and size 100x100 gives left 600, top
  // 0, right 640, bottom 80. That makes a 40x80 visible part, with clip_x 0 and clip_y 20.
  const int64_t right = std::min<int64_t>(area.x + dest_w, area.width);
  const int64_t bottom = std::min<int64_t>(area.y + dest_h, area.height);
  if (right <= left || bottom <= top) return DD_OK;
  const int clip_w = static_cast<int>(right - left), clip_h = static_cast<int>(bottom - top);

  const uint8_t* base = from.memory_.data();
  const size_t luma = static_cast<size_t>(from.pitch_) * from.height_;
  YuvPlanes planes{};
  planes.y = base;
  planes.y_pitch = from.pitch_;
  if (from.fourcc_ == FOURCC_NV12) {
    planes.nv12 = true;
    planes.u = base + luma;
    planes.chroma_pitch = from.pitch_;
  } else {
    // In YV12 the V plane comes first, right after Y, and U follows a quarter of the luma size
    // later; each has half the pitch.
    planes.v = base + luma;
    planes.u = base + luma + luma / 4;
    planes.chroma_pitch = from.pitch_ / 2;
  }
  const ScaleArea scale{src.left,
                        src.top,
                        src.right - src.left,
                        src.bottom - src.top,
                        static_cast<int>(dest_w),
                        static_cast<int>(dest_h),
                        static_cast<int>(left - area.x),
                        static_cast<int>(top - area.y),
                        clip_w,
                        clip_h};
  // XConnection reuses this buffer between blits, so it is only valid until its next Image call.
  uint32_t* image = x_->Image(clip_w, clip_h);
  if (!image) return DDERR_OUTOFMEMORY;
  if (!ConvertScaled(converter_, planes, scale, image, clip_w)) return DDERR_GENERIC;
  return x_->Put(window, static_cast<int>(left), static_cast<int>(top), clip_w, clip_h)
             ? DD_OK
             : DDERR_GENERIC;
}

}  // namespace zrddraw
