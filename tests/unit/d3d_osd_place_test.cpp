// Placement of the on-screen text box, and the fill colour conversion.
#include <gtest/gtest.h>

#include "media/d3d/osd_place.h"
#include "media/d3d/rgb_to_yuv.h"

namespace {

struct PlaceCase {
  int mode, x, y;
  int left, top;
};

TEST(D3dOsdPlace, CornersOfA1280x720Picture) {
  const int w = 100, h = 20, W = 1280, H = 720;
  const PlaceCase cases[] = {
      {1, -1, -1, 64, 36},              // a twentieth in from the top left
      {1, 5, 7, 5, 7},                  // given offsets
      {1, 5, -1, 64, 36},               // one negative offset: the default place
      {2, 10, 10, W - 10 - w, 10},      // top right
      {2, -1, 0, W - 64 - w, 36},
      {3, 10, 10, 10, H - h - 10},      // bottom left
      {3, -1, -1, 64, H - 36 - h},
      {4, 10, 10, 1270 - w, 710 - h},   // bottom right
      {4, -1, -1, W - 64 - w, H - 36 - h},
      {0, 300, 300, 64, 36},            // unknown modes: top left, offsets ignored
      {7, -1, -1, 64, 36},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " x " << c.x << " y " << c.y);
    const RECT r = PlaceOsdText(c.mode, c.x, c.y, w, h, W, H);
    EXPECT_EQ(r.left, c.left);
    EXPECT_EQ(r.top, c.top);
    EXPECT_EQ(r.right, c.left + w);
    EXPECT_EQ(r.bottom, c.top + h);
  }
}

TEST(D3dRgbToYuv, StudioRangeValues) {
  struct Case {
    int r, g, b;
    int y, u, v;
  };
  const Case cases[] = {
      {255, 255, 255, 235, 128, 128},
      {0, 0, 0, 16, 128, 128},
      {255, 0, 0, 82, 90, 240},
      {0, 255, 0, 144, 54, 34},
      {0, 0, 255, 41, 240, 110},
      {0x1FF, 0x100, 0x200, 82, 90, 240},  // only the low 8 bits count: red
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
    const YuvColor yuv = RgbToYuv(c.r, c.g, c.b);
    EXPECT_EQ(yuv.y, c.y);
    EXPECT_EQ(yuv.u, c.u);
    EXPECT_EQ(yuv.v, c.v);
  }
}

}  // namespace
