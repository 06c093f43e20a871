#include "media/d3d/rgb_to_yuv.h"

YuvColor RgbToYuv(int red, int green, int blue) {
  const int r = red & 0xFF, g = green & 0xFF, b = blue & 0xFF;
  YuvColor c;
  c.y = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
  c.u = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
  c.v = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
  return c;
}
