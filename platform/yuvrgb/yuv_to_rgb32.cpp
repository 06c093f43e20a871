/*
 * Converts one YUV 4:2:0 picture to BGRA through a cached libswscale context. It writes straight
 * into the caller's rows when the whole picture is wanted and those rows are wide enough;
 * otherwise it converts into scratch_ and then copies the requested part out. Every argument is
 * checked before any context or memory is touched.
 */
#include "platform/yuvrgb/yuv_to_rgb32.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace zryuv {

namespace {

// The row step libswscale writes in, in pixels.
constexpr int kStep = 16;

// Example: 100 becomes 112, and 112 stays 112.
int RoundUp(int n) { return (n + kStep - 1) / kStep * kStep; }

bool SideOk(int side) { return side >= 1 && side <= kMaxSide; }

bool PlanesOk(const Planes& p, int width) {
  // A chroma row holds half the width rounded up: width 5 needs 3 bytes in a U or V plane and 6 in
  // an NV12 interleaved plane.
  const int chroma_row = p.nv12 ? 2 * ((width + 1) / 2) : (width + 1) / 2;
  return p.y && p.u && (p.nv12 || p.v) && p.y_stride >= width && p.u_stride >= chroma_row &&
         (p.nv12 || p.v_stride >= chroma_row);
}

}  // namespace

YuvToRgb32::~YuvToRgb32() { sws_freeContext(ctx_); }

bool YuvToRgb32::Convert(const Planes& p, int width, int height, uint32_t* out, int out_stride,
                         int dest_w, int dest_h) {
  return Convert(p, width, height, out, out_stride, dest_w, dest_h, Part{0, 0, dest_w, dest_h});
}

bool YuvToRgb32::Convert(const Planes& p, int width, int height, uint32_t* out, int out_stride,
                         int dest_w, int dest_h, const Part& part) {
  // The limits are written as subtractions so that part.x + part.w cannot overflow.
  if (!out || !SideOk(width) || !SideOk(height) || !SideOk(dest_w) || !SideOk(dest_h) ||
      part.x < 0 || part.y < 0 || part.w < 1 || part.h < 1 || part.w > dest_w - part.x ||
      part.h > dest_h - part.y || out_stride < part.w || out_stride > kMaxSide ||
      !PlanesOk(p, width)) {
    return false;
  }
  // BGRA: the bytes B, G, R, A, so a little-endian 32-bit pixel reads 0xAARRGGBB.
  ctx_ = sws_getCachedContext(ctx_, width, height, p.nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P,
                              dest_w, dest_h, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
  if (!ctx_) return false;
  const bool whole = part.x == 0 && part.y == 0 && part.w == dest_w && part.h == dest_h;
  // Example: dest_w 100 with out_stride 104 needs 112, so even a whole picture then goes through
  // scratch_.
  const bool direct = whole && out_stride >= RoundUp(dest_w);
  const int stride = direct ? out_stride : RoundUp(dest_w);
  uint32_t* target = out;
  if (!direct) {
    try {
      scratch_.resize(static_cast<size_t>(stride) * dest_h);
    } catch (const std::bad_alloc&) {
      return false;
    }
    target = scratch_.data();
  }
  const uint8_t* const src[4] = {p.y, p.u, p.nv12 ? nullptr : p.v, nullptr};
  const int src_stride[4] = {p.y_stride, p.u_stride, p.nv12 ? 0 : p.v_stride, 0};
  uint8_t* const dst[4] = {reinterpret_cast<uint8_t*>(target), nullptr, nullptr, nullptr};
  // libswscale strides are in bytes, four per pixel.
  const int dst_stride[4] = {stride * 4, 0, 0, 0};
  // sws_scale returns the number of output rows written; fewer than dest_h counts as a failure.
  if (sws_scale(ctx_, src, src_stride, 0, height, dst, dst_stride) != dest_h) return false;
  if (!direct) {
    for (int r = 0; r < part.h; ++r)
      std::memcpy(out + static_cast<size_t>(r) * out_stride,
                  target + static_cast<size_t>(part.y + r) * stride + part.x,
                  static_cast<size_t>(part.w) * 4);
  }
  return true;
}

}  // namespace zryuv
