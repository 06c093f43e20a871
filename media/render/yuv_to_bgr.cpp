#include "media/render/yuv_to_bgr.h"

#include <algorithm>
#include <cstring>

namespace {

// The coefficients are exact decimals (1.771, 0.7145, 0.3456, 1.4022): scaled
// by 10000 the products are exact integers, and integer division truncates
// toward zero, so every value equals the truncated real result.
inline uint8_t Clamp(int scaled) {
  const int value = scaled / 10000;
  return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

}  // namespace

size_t BgrLineSize(int width) {
  return (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
}

void Yuv420ToBgr24(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                   int y_line_size, int width, int height) {
  if (!out || !y || !u || !v || width <= 0 || height <= 0 || y_line_size < width ||
      y_line_size < 2) {
    return;
  }
  const size_t line = BgrLineSize(width);
  const size_t y_stride = static_cast<size_t>(y_line_size);
  const size_t c_stride = y_stride / 2;
  // An odd width with y_line_size == width leaves the last chroma sample one
  // byte past its row: read the row's last byte instead.
  const size_t c_last = c_stride - 1;
  for (int i = 0; i < height; ++i) {
    const uint8_t* yr = y + static_cast<size_t>(i) * y_stride;
    const uint8_t* ur = u + static_cast<size_t>(i / 2) * c_stride;
    const uint8_t* vr = v + static_cast<size_t>(i / 2) * c_stride;
    uint8_t* o = out + static_cast<size_t>(height - 1 - i) * line;
    for (int j = 0; j < width; ++j) {
      const size_t c = std::min(static_cast<size_t>(j / 2), c_last);
      const int yy = yr[j] * 10000;
      const int uu = ur[c] - 128;
      const int vv = vr[c] - 128;
      o[0] = Clamp(yy + 17710 * uu);
      o[1] = Clamp(yy - 7145 * vv - 3456 * uu);
      o[2] = Clamp(yy + 14022 * vv);
      o += 3;
    }
    std::memset(o, 0, line - static_cast<size_t>(width) * 3);
  }
}
