#include "p2ptandu/yuv_picture.h"

#include <algorithm>

#include "sdk/rtsp/codec.h"

namespace p2ptandu {
namespace {

inline uint32_t Clamp(int v) { return static_cast<uint32_t>(std::min(255, std::max(0, v))); }

}  // namespace

bool YuvToRgb32(const VideoFrameInfo& p, std::vector<uint32_t>* out) {
  if (!p.y || !p.u || !p.v || p.width <= 0 || p.height <= 0 || p.width > kMaxPictureSide ||
      p.height > kMaxPictureSide || p.y_stride < p.width || p.u_stride < (p.width + 1) / 2 ||
      p.v_stride < (p.width + 1) / 2)
    return false;
  out->resize(static_cast<size_t>(p.width) * p.height);
  for (int row = 0; row < p.height; ++row) {
    const uint8_t* y = p.y + static_cast<size_t>(row) * p.y_stride;
    const uint8_t* u = p.u + static_cast<size_t>(row / 2) * p.u_stride;
    const uint8_t* v = p.v + static_cast<size_t>(row / 2) * p.v_stride;
    uint32_t* dst = out->data() + static_cast<size_t>(row) * p.width;
    for (int col = 0; col < p.width; ++col) {
      const int c = 298 * (y[col] - 16);
      const int d = u[col / 2] - 128;
      const int e = v[col / 2] - 128;
      const uint32_t r = Clamp((c + 409 * e + 128) >> 8);
      const uint32_t g = Clamp((c - 100 * d - 208 * e + 128) >> 8);
      const uint32_t b = Clamp((c + 516 * d + 128) >> 8);
      dst[col] = (r << 16) | (g << 8) | b;
    }
  }
  return true;
}

}  // namespace p2ptandu
