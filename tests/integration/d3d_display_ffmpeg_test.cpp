// Manager displays 2 to 9 against ffmpeg: a picture of flat 16x16 colour
// blocks made by ffmpeg in the display's own pixel format, drawn through
// UpdateImage and DrawImage, reads back within 3 per channel of ffmpeg's own
// conversion of that frame to RGB, inside every block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d3d_display_fixture.h"
#include "tests/support/ffmpeg_frames.h"
#include "tests/support/needs.h"

namespace {

constexpr int kW = 64;
constexpr int kH = 48;

struct Format {
  int id;
  const char* pix_fmt;
  bool yuv;
};

class D3dDisplayFfmpeg : public d3dtest::DisplayWindow,
                         public testing::WithParamInterface<Format> {
protected:
  void SetUp() override {
    ZR_SKIP_MISSING_IF(!zrtest::HaveFfmpeg()) << "no /usr/bin/ffmpeg";
    Open(kW, kH);
  }
};

TEST_P(D3dDisplayFfmpeg, BlocksMatchFfmpegsConversion) {
  const Format& f = GetParam();
  const std::vector<uint8_t> frame = zrtest::FfmpegConvert(
      zrtest::ColourBlocksRgb24(kW, kH), "rgb24", kW, kH, f.pix_fmt, f.yuv ? zrtest::kToStudioRange : "");
  ASSERT_FALSE(frame.empty());
  const std::vector<uint8_t> expected = zrtest::FfmpegConvert(
      frame, f.pix_fmt, kW, kH, "rgb24", f.yuv ? zrtest::kFromStudioRange : "");
  ASSERT_EQ(expected.size(), static_cast<size_t>(kW) * kH * 3);

  const intptr_t display = MakeDisplay(f.id, kW, kH);
  ASSERT_TRUE(manager_->UpdateImage(display, frame.data()));
  ASSERT_TRUE(Frame(display));
  std::string report;
  EXPECT_EQ(zrtest::BlockMismatches(window_->Read(), expected, kW, kH, 3, &report), 0)
      << f.pix_fmt << ": " << report;
  EXPECT_TRUE(manager_->ReleaseImageBuffer(display));
}

INSTANTIATE_TEST_SUITE_P(Ids, D3dDisplayFfmpeg,
                         testing::Values(Format{2, "yuyv422", true}, Format{3, "uyvy422", true},
                                         Format{4, "nv12", true}, Format{5, "rgb24", false},
                                         Format{6, "bgr24", false}, Format{7, "rgb565le", false},
                                         Format{8, "rgb555le", false}, Format{9, "bgra", false}),
                         [](const auto& info) {
                           return "id" + std::to_string(info.param.id) + "_" + info.param.pix_fmt;
                         });

}  // namespace
