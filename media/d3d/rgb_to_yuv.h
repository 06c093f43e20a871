#pragma once
// BT.601 studio-range colour of an RGB triple, for filling displays.
#include <cstdint>

struct YuvColor {
  uint8_t y, u, v;
};

// Low 8 bits of each component are used; results wrap to a byte.
YuvColor RgbToYuv(int red, int green, int blue);
