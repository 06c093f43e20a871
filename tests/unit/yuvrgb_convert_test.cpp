// The software YUV 4:2:0 to RGB conversion against ffmpeg's: planar and NV12
// pictures, as they are and stretched both ways, one converter reused across
// sizes; sizes and planes it cannot take write nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/yuvrgb/yuv_to_rgb32.h"
#include "tests/support/ffmpeg_frames.h"
#include "tests/support/needs.h"

namespace {

// Both sides are even, so each chroma plane is 32 x 24 = 768 bytes and the Y plane is 64 x 48 =
// 3072 bytes.
constexpr int kW = 64, kH = 48;

// ffmpeg's blocks picture as yuv420p, and ffmpeg's own RGB24 of it.
struct Reference {
  // yuv holds the Y, U and V planes back to back. nv12_chroma holds the same U and V samples
  // interleaved as pairs.
  std::vector<uint8_t> yuv, rgb, nv12_chroma;
  const uint8_t* y() const { return yuv.data(); }
  // U starts right after the 3072 Y bytes, and V starts 768 bytes after that, at 3840.
  const uint8_t* u() const { return yuv.data() + kW * kH; }
  const uint8_t* v() const { return u() + kW * kH / 4; }
};

// Builds the NV12 chroma from the planar one. Element 2i is U[i] and element 2i+1 is V[i], so the
// 768 pairs fill kW * kH / 2 = 1536 bytes.
bool MakeReference(Reference* r) {
  if (!zrtest::ColourBlocksYuv420p(kW, kH, &r->yuv, &r->rgb)) return false;
  r->nv12_chroma.resize(kW * kH / 2);
  for (int i = 0; i < kW * kH / 4; ++i) {
    r->nv12_chroma[2 * i] = r->u()[i];
    r->nv12_chroma[2 * i + 1] = r->v()[i];
  }
  return true;
}

// Each size is converted from both layouts with the one converter. The last size repeats the
// first, so the converter must still give the first result after handling other sizes. The sizes
// are 64x48 as it is, 192x96 enlarged, 32x24 reduced, and 77x41, which is wider and shorter at
// once.
TEST(YuvToRgb32, MatchesFfmpegAsItIsAndStretched) {
  ZR_SKIP_MISSING_IF(!zrtest::HaveFfmpeg()) << "no /usr/bin/ffmpeg";
  Reference ref;
  ASSERT_TRUE(MakeReference(&ref));
  // The row strides are kW for luma and kW/2 for each chroma plane.
  const zryuv::Planes planar{ref.y(), ref.u(), ref.v(), kW, kW / 2, kW / 2, false};
  // An NV12 chroma row holds kW/2 U,V pairs, so its stride is kW bytes. It has no V plane or V
  // stride.
  const zryuv::Planes nv12{ref.y(), ref.nv12_chroma.data(), nullptr, kW, kW, 0, true};
  const struct {
    int dest_w, dest_h;
  } sizes[] = {{kW, kH}, {3 * kW, 2 * kH}, {kW / 2, kH / 2}, {kW + 13, kH - 7}, {kW, kH}};
  // One converter for all, as a renderer keeps it across size changes.
  zryuv::YuvToRgb32 converter;
  for (const auto& s : sizes) {
    for (const zryuv::Planes* planes : {&planar, &nv12}) {
      std::vector<uint32_t> out(static_cast<size_t>(s.dest_w) * s.dest_h);
      // The output stride is given in pixels and equals the destination width, so the rows are
      // packed.
      ASSERT_TRUE(converter.Convert(*planes, kW, kH, out.data(), s.dest_w, s.dest_w, s.dest_h));
      const zrtest::Stretch stretch{0, 0, kW, kH, s.dest_w, s.dest_h, 0, 0, s.dest_w, s.dest_h};
      std::string report;
      // Counts the colour blocks whose stretched pixels differ from ffmpeg's RGB; the report names
      // them for the failure message.
      EXPECT_EQ(zrtest::StretchedBlockMismatches(out, ref.rgb, kW, kH, stretch, 3, &report), 0)
          << (planes->nv12 ? "NV12 " : "planar ") << s.dest_w << "x" << s.dest_h << ": " << report;
    }
  }
}

TEST(YuvToRgb32, RowsLandOutStrideApartAndThePaddingIsLeft) {
  // A 2x2 picture with one neutral chroma sample: 235 is video-range white and 16 is video-range
  // black.
  const uint8_t y[4] = {235, 235, 16, 16}, u = 128, v = 128;
  constexpr int kStride = 5;
  // A stride of 5 leaves pixels 2 to 4 of each row as padding, pre-filled with a marker the
  // converter must not touch.
  std::vector<uint32_t> out(kStride * 2, 0x12345678u);
  zryuv::YuvToRgb32 converter;
  ASSERT_TRUE(converter.Convert(zryuv::Planes{y, &u, &v, 2, 1, 1, false}, 2, 2, out.data(), kStride,
                                2, 2));
  // Only the low 24 bits are compared, so the top byte of each pixel is not checked.
  EXPECT_EQ(out[0] & 0xFFFFFFu, 0xFFFFFFu);
  EXPECT_EQ(out[1] & 0xFFFFFFu, 0xFFFFFFu);
  EXPECT_EQ(out[kStride] & 0xFFFFFFu, 0u);
  EXPECT_EQ(out[kStride + 1] & 0xFFFFFFu, 0u);
  for (int i : {2, 3, 4, kStride + 2, kStride + 3, kStride + 4}) EXPECT_EQ(out[i], 0x12345678u) << i;
}

TEST(YuvToRgb32, WhatItCannotTakeWritesNothing) {
  // 64 zero bytes are enough for every read a case could make, so only the checks can cause a
  // refusal.
  static const uint8_t plane[64] = {};
  const zryuv::Planes ok{plane, plane, plane, 4, 2, 2, false};
  // Copies the valid description and applies one change, so each case is wrong in exactly one
  // respect.
  auto with = [&](auto change) {
    zryuv::Planes p = ok;
    change(p);
    return p;
  };
  const struct {
    const char* what;
    zryuv::Planes planes;
    int width, height, out_stride, dest_w, dest_h;
  } cases[] = {
      {"no Y plane", with([](zryuv::Planes& p) { p.y = nullptr; }), 4, 4, 4, 4, 4},
      {"no U plane", with([](zryuv::Planes& p) { p.u = nullptr; }), 4, 4, 4, 4, 4},
      {"no V plane", with([](zryuv::Planes& p) { p.v = nullptr; }), 4, 4, 4, 4, 4},
      {"Y rows short", ok, 5, 4, 5, 5, 4},
      {"U rows short", with([](zryuv::Planes& p) { p.u_stride = 1; }), 4, 4, 4, 4, 4},
      {"V rows short", with([](zryuv::Planes& p) { p.v_stride = 1; }), 4, 4, 4, 4, 4},
      {"NV12 pairs short", with([](zryuv::Planes& p) { p.nv12 = true; p.u_stride = 3; }), 4, 4, 4, 4, 4},
      {"no width", ok, 0, 4, 4, 4, 4},
      {"no height", ok, 4, 0, 4, 4, 4},
      {"no destination width", ok, 4, 4, 4, 0, 4},
      {"no destination height", ok, 4, 4, 4, 4, 0},
      {"negative size", ok, -4, 4, 4, 4, 4},
      {"output rows short", ok, 4, 4, 3, 4, 4},
      {"destination too wide", ok, 4, 4, zryuv::kMaxSide + 1, zryuv::kMaxSide + 1, 1},
      {"destination too high", ok, 4, 4, 4, 4, zryuv::kMaxSide + 1},
  };
  zryuv::YuvToRgb32 converter;
  for (const auto& c : cases) {
    // Each word is pre-filled with a marker. A refused call must leave all 64 words unchanged, so
    // its checks run before any pixel is written.
    std::vector<uint32_t> out(64, 0xA5A5A5A5u);
    EXPECT_FALSE(converter.Convert(c.planes, c.width, c.height, out.data(), c.out_stride, c.dest_w,
                                   c.dest_h))
        << c.what;
    for (uint32_t pixel : out) ASSERT_EQ(pixel, 0xA5A5A5A5u) << c.what;
  }
  // A part of the stretched picture must lie inside it.
  const zryuv::YuvToRgb32::Part parts[] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {0, 0, 0, 2}, {0, 0, 2, 0},
                                           {3, 0, 2, 2}, {0, 3, 2, 2}, {0, 0, 5, 4}};
  for (const auto& part : parts) {
    std::vector<uint32_t> out(64, 0xA5A5A5A5u);
    // Against the 4x4 destination, {3, 0, 2, 2} starting at column 3 and two wide would reach
    // column 4, past the last column. A stride of 8 keeps the 4 rows within 32 words.
    EXPECT_FALSE(converter.Convert(ok, 4, 4, out.data(), 8, 4, 4, part)) << part.x << "," << part.y;
    for (uint32_t pixel : out) ASSERT_EQ(pixel, 0xA5A5A5A5u);
  }
  // NV12 reads no V plane.
  std::vector<uint32_t> out(16);
  // With a chroma stride of 4, that is two pairs per row, and no V plane, the call succeeds.
  EXPECT_TRUE(converter.Convert(with([](zryuv::Planes& p) { p.nv12 = true; p.u_stride = 4; p.v = nullptr; }),
                                4, 4, out.data(), 4, 4, 4));
}

}  // namespace
