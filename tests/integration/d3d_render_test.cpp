// The Direct3D video renderer drawing YUV pictures into an X window.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

#include "d3d_test_util.h"
#include "media/d3d/video_render_d3d.h"
#include "media/player/render_factory.h"

namespace {

using d3dtest::BarsPicture;

// Drives the Direct3D renderer against a real X window: each test opens it on the window made in
// SetUp, renders a colour-bar YUV picture from the shared helpers, and reads the window back to
// check orientation, padding, the on-screen text box, snapshots, size changes, refused opens and
// device loss. SetUp resets the Direct3D hooks before making the window and renderer, and TearDown
// closes the renderer and resets them again, so a failure injected by one test does not reach the
// next. Render returns 1 when a picture is drawn, 0 when Present reports a lost device, and -1
// when the renderer is not open or its device is still lost.
constexpr int kW = 320;
constexpr int kH = 240;

class D3dRender : public testing::Test {
protected:
  void SetUp() override {
    // Skips the test when no X display is reachable; the capturing debug object is installed
    // before the renderer exists, and the hooks are cleared before anything is created.
    ZR_REQUIRE_DISPLAY();
    d3dtest::Debug();
    zrd3d::test::ResetHooks();
    window_ = std::make_unique<zrd3d::test::TestWindow>(kW, kH);
    ASSERT_TRUE(window_->ok());
    render_ = std::make_unique<CCliVideoRenderDirect3D>(nullptr);
  }
  void TearDown() override {
    // render_ is null when the display check skipped the test before SetUp made it.
    if (render_) render_->Close();
    render_.reset();
    zrd3d::test::ResetHooks();
  }
  // Opens on the test window at kW x kH unless given another size; returns 0 on success or one of
  // the kD3d error codes the refusal test checks.
  int Open(int w = kW, int h = kH) {
    return render_->Open(window_->hwnd(), w, h, VIDEO_RENDER_D3D, 1, 0);
  }

  std::unique_ptr<zrd3d::test::TestWindow> window_;
  std::unique_ptr<CCliVideoRenderDirect3D> render_;
};

TEST_F(D3dRender, ColourBarsShowUprightAtTheirSize) {
  ASSERT_EQ(Open(), 0);
  BarsPicture bars(kW, kH);
  EXPECT_EQ(render_->Render(0, bars.get(), 0), 1);
  d3dtest::ExpectBars(window_->Read(), kW, kH, bars);
}

// The line size is 32 wider than the picture, so the renderer has to take rows of line size bytes
// but show only width columns of each.
TEST_F(D3dRender, PaddingColumnsOfTheLineSizeStayOutside) {
  ASSERT_EQ(Open(), 0);
  BarsPicture bars(kW, kH, kW + 32);  // padding is Y 255 with chroma 0: never a bar colour
  EXPECT_EQ(render_->Render(0, bars.get(), 0), 1);
  d3dtest::ExpectBars(window_->Read(), kW, kH, bars);
}

TEST_F(D3dRender, OverlayTextChangesOnlyItsBox) {
  ASSERT_EQ(Open(), 0);
  BarsPicture bars(kW, kH);
  ASSERT_EQ(render_->Render(0, bars.get(), 0), 1);
  // The window without overlay text, kept so only the pixels the text box touches can be told
  // apart.
  const std::vector<uint32_t> bare = window_->Read();

  // Mode 1 places the box's top-left corner at the given offsets, (16, 12), as the box checks
  // below show.
  render_->SetOSD("ZR 12:34", 1, 16, 12);
  ASSERT_EQ(render_->Render(0, bars.get(), 0), 1);
  RECT box;
  ASSERT_TRUE(render_->OsdBox(&box));
  EXPECT_EQ(box.left, 16);
  EXPECT_EQ(box.top, 12);
  EXPECT_GT(box.right - box.left, 20);
  EXPECT_GT(box.bottom - box.top, 8);
  const std::vector<uint32_t> shown = window_->Read();
  ASSERT_EQ(shown.size(), bare.size());
  int inside = 0, outside = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const size_t i = static_cast<size_t>(y) * kW + x;
      const bool in = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
      // Every changed pixel is counted either inside or outside the reported box, so text drawn
      // anywhere else makes outside non-zero.
      if (shown[i] != bare[i]) (in ? inside : outside)++;
    }
  }
  EXPECT_EQ(outside, 0);
  // The box is translucent black over white and yellow bars: nearly all of it changes.
  EXPECT_GT(inside, (box.right - box.left) * (box.bottom - box.top) * 3 / 4);

  // An empty text hides it; a later one shows it again.
  render_->SetOSD("", 1, 16, 12);
  ASSERT_EQ(render_->Render(0, bars.get(), 0), 1);
  // Hiding the text gives back exactly the bare pixels: the overlay leaves nothing behind in the
  // picture.
  EXPECT_EQ(window_->Read(), bare);
  render_->SetOSD("ZR 12:34", 1, 16, 12);
  ASSERT_EQ(render_->Render(0, bars.get(), 0), 1);
  // Showing the same text again reproduces the first overlay pixel for pixel.
  EXPECT_EQ(window_->Read(), shown);
}

TEST_F(D3dRender, OsdSetBeforeTheFirstPictureIsPlacedByCorner) {
  // Set before Open, the text is kept through it; mode 4 measures the offsets from the
  // bottom-right corner, so the box ends at 320 - 10 = 310 and 240 - 10 = 230.
  render_->SetOSD("corner", 4, 10, 10);
  ASSERT_EQ(Open(), 0);
  BarsPicture bars(kW, kH);
  ASSERT_EQ(render_->Render(0, bars.get(), 0), 1);
  RECT box;
  ASSERT_TRUE(render_->OsdBox(&box));
  EXPECT_EQ(box.right, kW - 10);
  EXPECT_EQ(box.bottom, kH - 10);
}

// Reads a JPEG into packed RGB rows; an unopenable file gives an empty vector and leaves width and
// height untouched. libjpeg's standard error manager ends the process on a fatal decode error
// instead of returning.
std::vector<uint8_t> DecodeJpeg(const std::string& path, int* width, int* height) {
  std::vector<uint8_t> rgb;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return rgb;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  // Output parameters must be set between reading the header and starting decompression; RGB
  // output is asked for whatever colour space the file holds.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  *width = static_cast<int>(cinfo.output_width);
  *height = static_cast<int>(cinfo.output_height);
  rgb.resize(static_cast<size_t>(*width) * *height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Each scanline is written straight into its row of the result, at output_scanline * width * 3
    // bytes.
    JSAMPROW row = &rgb[static_cast<size_t>(cinfo.output_scanline) * *width * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  return rgb;
}

TEST_F(D3dRender, SnapshotAfterPresentMatchesTheSource) {
  // TempDir plus the process id keeps concurrent runs of the test from sharing a file.
  const std::string path = testing::TempDir() + "d3d_snap_" + std::to_string(getpid()) + ".jpg";
  EXPECT_EQ(render_->CapturePicture(path.c_str()), -1);  // not open
  ASSERT_EQ(Open(), 0);
  // Capture is only queued while open; the next Render writes the file, after which no snapshot is
  // pending.
  EXPECT_EQ(render_->CapturePicture(path.c_str()), 0);
  BarsPicture bars(kW, kH);
  ASSERT_EQ(render_->Render(0, bars.get(), 0), 1);
  EXPECT_EQ(render_->PendingSnapshots(), 0u);
  int w = 0, h = 0;
  const std::vector<uint8_t> rgb = DecodeJpeg(path, &w, &h);
  std::remove(path.c_str());
  ASSERT_EQ(w, kW);
  ASSERT_EQ(h, kH);
  for (int i = 0; i < 8; ++i) {
    // The centre of bar i: for i = 3, 320 * 3 / 8 + 20 = 140; y = 80 lies above the grey strip,
    // which starts at 180.
    const int x = kW * i / 8 + kW / 16, y = kH / 3;
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * kW + x) * 3];
    const d3dtest::Rgb got{p[0], p[1], p[2]};
    // The planes go into the file as they are: a JPEG reader sees the
    // studio-range samples as full-range YCbCr.
    const d3dtest::Rgb c = bars.ColorAt(x, y);
    const YuvColor yuv = RgbToYuv(c.r, c.g, c.b);
    // Chroma centred on zero for the full-range conversion a JPEG reader uses; a grey sample with
    // u = v = 128 gives all three channels equal to y.
    const double u = yuv.u - 128.0, v = yuv.v - 128.0;
    auto clamp = [](double value) { return static_cast<int>(std::min(255.0, std::max(0.0, value))); };
    const d3dtest::Rgb expected{clamp(yuv.y + 1.402 * v), clamp(yuv.y - 0.344136 * u - 0.714136 * v),
                                clamp(yuv.y + 1.772 * u)};
    // Ten levels allow for JPEG compression and chroma subsampling in the stored file.
    EXPECT_TRUE(d3dtest::Near(got, expected, 10))
        << "bar " << i << d3dtest::Show(got) << " expected " << d3dtest::Show(expected);
  }
}

TEST_F(D3dRender, PictureSizeChangeReopensAtTheNewSize) {
  ASSERT_EQ(Open(), 0);
  BarsPicture small(160, 120);
  // A picture smaller than the opened size makes the renderer reopen at 160 x 120, which GetWidth
  // and GetHeight then report.
  EXPECT_EQ(render_->Render(0, small.get(), 0), 1);
  EXPECT_EQ(render_->GetWidth(), 160);
  EXPECT_EQ(render_->GetHeight(), 120);
  BarsPicture full(kW, kH);
  // Going back to the full size reopens again, and the bars show at 320 x 240 without leftovers of
  // the smaller picture.
  EXPECT_EQ(render_->Render(0, full.get(), 0), 1);
  d3dtest::ExpectBars(window_->Read(), kW, kH, full);
}

TEST_F(D3dRender, OpenRefusals) {
  EXPECT_EQ(Open(1278, 720), kD3dDeviceFailed);  // not a multiple of 4
  EXPECT_FALSE(render_->IsOpened());
  BarsPicture bars(kW, kH);
  // A refused Open leaves the renderer closed, and Render draws nothing.
  EXPECT_EQ(render_->Render(0, bars.get(), 0), -1);

  // Only the next call of that name fails, so each Open tries again from the start.
  zrd3d::test::FailNextCall("Direct3DCreate9");
  EXPECT_EQ(Open(), kD3dCreateFailed);
  zrd3d::test::FailNextCall("GetDeviceCaps");
  EXPECT_EQ(Open(), kD3dCapsFailed);
  // No half-float render targets: the renderer is not usable.
  zrd3d::test::SetFormatOverride([](DWORD usage, D3DRESOURCETYPE, D3DFORMAT format, HRESULT real) {
    // Reports failure only for render-target checks of the half-float format and passes every
    // other format check's real result through.
    return (usage & D3DUSAGE_RENDERTARGET) && format == D3DFMT_A16B16G16R16F ? E_FAIL : real;
  });
  EXPECT_EQ(Open(), kD3dCapsFailed);
  EXPECT_FALSE(render_->Probe(window_->hwnd()));
  // The choice falls back to the DirectDraw renderer.
  EXPECT_EQ(DetectVideoRenderType(window_->hwnd()), VIDEO_RENDER_DDRAW);
  // With the override gone the same renderer opens, so none of the refusals above left it
  // unusable.
  zrd3d::test::ResetHooks();
  EXPECT_EQ(Open(), 0);
}

TEST_F(D3dRender, DetectFindsDirect3D) {
  EXPECT_EQ(DetectVideoRenderType(window_->hwnd()), VIDEO_RENDER_D3D);
  // The factory hands back a base pointer; the dynamic_cast confirms it made the Direct3D
  // renderer, and releasing it returns 0.
  CCliVideoRenderBase* made = CreateVideoRender(nullptr, VIDEO_RENDER_D3D);
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<CCliVideoRenderDirect3D*>(made), nullptr);
  EXPECT_EQ(ReleaseVideoRender(made), 0);
}

TEST_F(D3dRender, LostDeviceSkipsPicturesThenDrawsAgain) {
  ASSERT_EQ(Open(), 0);
  render_->SetOSD("lost", 1, 8, 8);
  BarsPicture bars(kW, kH);
  ASSERT_EQ(render_->Render(0, bars.get(), 0), 1);
  const std::vector<uint32_t> before = window_->Read();
  // From here on the device is reported lost; the renderer needs the following three Render calls
  // to notice, wait and recover.
  zrd3d::test::ForceDeviceLost(1);
  EXPECT_EQ(render_->Render(0, bars.get(), 0), 0);   // Present reports the loss
  EXPECT_EQ(render_->Render(0, bars.get(), 0), -1);  // still lost
  EXPECT_EQ(render_->Render(0, bars.get(), 0), 1);   // reset, re-created, drawn
  // After reset and re-creation the picture and the overlay text come back pixel for pixel.
  EXPECT_EQ(window_->Read(), before);
}

}  // namespace
