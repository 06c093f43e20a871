// YUV 4:2:0 to bottom-up BGR against the reference formula, the line layout
// for odd sizes, and the 64-byte block copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "media/render/copy_block.h"
#include "media/render/yuv_to_bgr.h"
#include "tests/unit/render_test_util.h"

namespace {

using rendertest::Picture;

struct Bgr {
  int b, g, r;
};

// B = y + 1.771 u, G = y - 0.7145 v - 0.3456 u, R = y + 1.4022 v with
// u = U - 128, v = V - 128, each truncated toward zero and clamped. Evaluated
// exactly (in units of 1/10000): binary floating point would land just below
// the results that are whole numbers and truncate them one too low.
Bgr Reference(int y, int u, int v) {
  const long long uu = u - 128, vv = v - 128, yy = 10000LL * y;
  auto cut = [](long long scaled) { return static_cast<int>(std::clamp(scaled / 10000, 0LL, 255LL)); };
  return {cut(yy + 17710 * uu), cut(yy - 7145 * vv - 3456 * uu), cut(yy + 14022 * vv)};
}

TEST(Yuv420ToBgr24, KnownValues) {
  struct Case {
    int y, u, v;
    Bgr bgr;
  };
  const Case cases[] = {
      {128, 128, 128, {128, 128, 128}},
      {255, 255, 255, {255, 120, 255}},  // G = 120.37 truncated
      {0, 0, 0, {0, 135, 0}},
      {100, 200, 50, {227, 130, 0}},     // R = -9.37 clamps to 0
      {50, 100, 160, {0, 36, 94}},       // B = 0.412
      {200, 60, 90, {79, 250, 146}},
      {10, 0, 128, {0, 54, 10}},
      {16, 128, 255, {16, 0, 194}},
      {100, 123, 192, {91, 56, 189}},    // G = 100 - 45.728 + 1.728 = 56 exactly
  };
  for (const Case& c : cases) {
    const uint8_t y[2] = {static_cast<uint8_t>(c.y), static_cast<uint8_t>(c.y)};
    const uint8_t u = static_cast<uint8_t>(c.u), v = static_cast<uint8_t>(c.v);
    uint8_t out[8];
    std::memset(out, 0xAA, sizeof out);
    Yuv420ToBgr24(out, y, &u, &v, 2, 2, 1);
    EXPECT_EQ(out[0], c.bgr.b) << c.y << "," << c.u << "," << c.v;
    EXPECT_EQ(out[1], c.bgr.g) << c.y << "," << c.u << "," << c.v;
    EXPECT_EQ(out[2], c.bgr.r) << c.y << "," << c.u << "," << c.v;
    EXPECT_EQ(out[6], 0);  // 6 bytes of pixels padded to 8
    EXPECT_EQ(out[7], 0);
  }
}

TEST(Yuv420ToBgr24, EveryValueMatchesTheReferenceFormula) {
  // One call per (U, V) pair with Y running through 0..255 along the row.
  std::vector<uint8_t> y(256), u(128), v(128), out(256 * 3);
  for (int j = 0; j < 256; ++j) y[j] = static_cast<uint8_t>(j);
  int mismatches = 0;
  for (int cu = 0; cu < 256; ++cu) {
    for (int cv = 0; cv < 256; ++cv) {
      std::fill(u.begin(), u.end(), static_cast<uint8_t>(cu));
      std::fill(v.begin(), v.end(), static_cast<uint8_t>(cv));
      Yuv420ToBgr24(out.data(), y.data(), u.data(), v.data(), 256, 256, 1);
      for (int j = 0; j < 256; ++j) {
        const Bgr want = Reference(j, cu, cv);
        if (out[j * 3] != want.b || out[j * 3 + 1] != want.g || out[j * 3 + 2] != want.r) {
          if (++mismatches <= 5) ADD_FAILURE() << "Y " << j << " U " << cu << " V " << cv;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Yuv420ToBgr24, RowsBottomUpChromaPerTwoByTwoAndZeroPadding) {
  struct Case {
    int width, height, stride;
  };
  const Case cases[] = {{6, 4, 8}, {5, 3, 5}, {7, 5, 10}, {1, 1, 2}, {3, 2, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " stride " << c.stride);
    // Distinct values per sample so a wrong index shows.
    const Picture p(c.width, c.height, c.stride, [](int plane, int i, int j) {
      return plane == 0 ? 20 + 13 * i + 7 * j : plane == 1 ? 60 + 31 * i + 17 * j : 200 - 29 * i - 11 * j;
    });
    const size_t line = BgrLineSize(c.width);
    ASSERT_EQ(line % 4, 0u);
    ASSERT_GE(line, static_cast<size_t>(c.width) * 3);
    ASSERT_LT(line, static_cast<size_t>(c.width) * 3 + 4);
    std::vector<uint8_t> out(line * c.height, 0xAA);
    Yuv420ToBgr24(out.data(), p.y.data(), p.u.data(), p.v.data(), c.stride, c.width, c.height);
    for (int i = 0; i < c.height; ++i) {
      const uint8_t* row = out.data() + (c.height - 1 - i) * line;
      for (int j = 0; j < c.width; ++j) {
        const Bgr want = Reference(p.Y(i, j), p.U(i, j), p.V(i, j));
        EXPECT_EQ(row[j * 3], want.b) << i << "," << j;
        EXPECT_EQ(row[j * 3 + 1], want.g) << i << "," << j;
        EXPECT_EQ(row[j * 3 + 2], want.r) << i << "," << j;
      }
      for (size_t k = static_cast<size_t>(c.width) * 3; k < line; ++k) EXPECT_EQ(row[k], 0);
    }
  }
}

TEST(Yuv420ToBgr24, UnusableSizesWriteNothing) {
  const uint8_t plane[4] = {1, 2, 3, 4};
  uint8_t out[16];
  std::memset(out, 0xAA, sizeof out);
  Yuv420ToBgr24(out, plane, plane, plane, 1, 2, 1);  // rows shorter than the picture
  Yuv420ToBgr24(out, plane, plane, plane, 1, 1, 1);  // no chroma sample
  Yuv420ToBgr24(out, plane, plane, plane, 4, 0, 1);
  Yuv420ToBgr24(out, plane, plane, plane, 4, 1, 0);
  for (uint8_t b : out) EXPECT_EQ(b, 0xAA);
}

TEST(CopyBlock64, CopiesExactlyCountBytesAtAnyAlignment) {
  const size_t counts[] = {0, 1, 63, 64, 65, 127, 128, 1000, 4096 + 17};
  for (size_t count : counts) {
    for (size_t offset : {0, 1, 3}) {
      std::vector<uint8_t> src(count + 8), dst(count + 16, 0xEE);
      for (size_t k = 0; k < src.size(); ++k) src[k] = static_cast<uint8_t>(k * 31 + 5);
      CopyBlock64(dst.data() + offset, src.data() + 1, count);
      for (size_t k = 0; k < offset; ++k) EXPECT_EQ(dst[k], 0xEE) << count;
      EXPECT_TRUE(std::equal(src.begin() + 1, src.begin() + 1 + count, dst.begin() + offset))
          << "count " << count << " offset " << offset;
      EXPECT_TRUE(std::all_of(dst.begin() + offset + count, dst.end(),
                              [](uint8_t b) { return b == 0xEE; }))
          << "written past count " << count << " offset " << offset;
    }
  }
}

}  // namespace
