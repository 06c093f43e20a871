#pragma once
// The colour a flat YUV picture shows through the software conversion of the
// DirectDraw renderer and the P2P library, for tests that find pictures in
// windows by their colour.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/yuvrgb/yuv_to_rgb32.h"

namespace zrtest {

// 0x00RRGGBB.
inline uint32_t FlatYuvColour(int y, int u, int v) {
  const uint8_t luma[4] = {static_cast<uint8_t>(y), static_cast<uint8_t>(y), static_cast<uint8_t>(y),
                           static_cast<uint8_t>(y)};
  const uint8_t cu = static_cast<uint8_t>(u), cv = static_cast<uint8_t>(v);
  uint32_t out[4] = {};
  zryuv::YuvToRgb32 converter;
  converter.Convert(zryuv::Planes{luma, &cu, &cv, 2, 1, 1, false}, 2, 2, out, 2, 2, 2);
  return out[0] & 0xFFFFFFu;
}

// Each channel of got within tolerance of want's; a picture scaled on the way
// may come out a step off the flat conversion.
inline ::testing::AssertionResult ColourNear(uint32_t got, uint32_t want, int tolerance = 2) {
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((want >> shift) & 0xFF);
    if (std::abs(a - b) > tolerance) {
      char text[64];
      std::snprintf(text, sizeof text, "%06X is not within %d of %06X", got & 0xFFFFFFu, tolerance,
                    want & 0xFFFFFFu);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace zrtest
