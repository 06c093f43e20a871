// The DirectDraw renderer drawing into a real X window: keep-aspect placement,
// reopening, every creation step's code, lost and busy surfaces, its answers,
// the render-type fallback and snapshots.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "media/player/render_factory.h"
#include "media/render/video_render_stand.h"
#include "platform/ddraw/ddraw_test.h"
#include "tests/integration/d3d_test_util.h"
#include "tests/support/ffmpeg_frames.h"
#include "tests/support/flat_colour.h"
#include "tests/unit/render_test_util.h"
#include "tests/support/needs.h"

namespace {

namespace dd = zrddraw::test;
using rendertest::Picture;
using zrd3d::test::TestWindow;

CCliPlayerBase* const kPlayer = reinterpret_cast<CCliPlayerBase*>(static_cast<intptr_t>(0x5eed2));

struct Yuv {
  int y, u, v;
};
constexpr Yuv kRed{81, 90, 240};
constexpr Yuv kBlue{41, 240, 110};

uint32_t Rgb(Yuv c) { return zrtest::FlatYuvColour(c.y, c.u, c.v); }

Picture Flat(int w, int h, Yuv c) { return Picture::Flat(w, h, w, c.y, c.u, c.v); }

class StandRender : public ::testing::Test {
protected:
  void SetUp() override {
    ZR_REQUIRE_DISPLAY();
    dd::ResetHooks();
  }
  void TearDown() override { dd::ResetHooks(); }

  // A window and an opened renderer drawing w x h pictures into it.
  void OpenOn(int window_w, int window_h, int w, int h, int keep_aspect = 1) {
    window_ = std::make_unique<TestWindow>(window_w, window_h);
    ASSERT_TRUE(window_->ok());
    render_ = std::make_unique<CCliVideoRenderStand>(kPlayer);
    ASSERT_EQ(render_->Open(window_->hwnd(), w, h, VIDEO_RENDER_DDRAW, keep_aspect, 0), 0);
  }
  int Draw(const Picture& p) {
    const RenderPicture rp = p.Get();
    return render_->Render(0, &rp, 0);
  }

  std::unique_ptr<TestWindow> window_;
  std::unique_ptr<CCliVideoRenderStand> render_;
};

// Solid blocks away from the edges: the destination's edges, and the bars
// beside it left as the window's background.
TEST_F(StandRender, KeepAspectPlacesThePictureInTheMiddle) {
  struct Case {
    int window_w, window_h;
    RECT dest;
  } cases[] = {
      {800, 450, {125, 0, 675, 450}},  // 704 x 450 / 576 = 550 wide
      {400, 600, {0, 136, 400, 463}},  // 576 x 400 / 704 = 327 high
  };
  const Picture red = Flat(704, 576, kRed);
  for (const Case& c : cases) {
    OpenOn(c.window_w, c.window_h, 704, 576);
    ASSERT_EQ(Draw(red), 0);
    const RECT got = render_->LastAspectRect();
    EXPECT_EQ(got.left, c.dest.left);
    EXPECT_EQ(got.top, c.dest.top);
    EXPECT_EQ(got.right, c.dest.right);
    EXPECT_EQ(got.bottom, c.dest.bottom);
    const int mid_x = c.window_w / 2, mid_y = c.window_h / 2;
    // Inside, two pixels in from each edge; outside, two pixels out (when there is an outside).
    EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(c.dest.left + 2, mid_y), Rgb(kRed)));
    EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(c.dest.right - 3, mid_y), Rgb(kRed)));
    EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(mid_x, c.dest.top + 2), Rgb(kRed)));
    EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(mid_x, c.dest.bottom - 3), Rgb(kRed)));
    if (c.dest.left > 0) {
      EXPECT_EQ(window_->Pixel(c.dest.left - 3, mid_y), 0u);
      EXPECT_EQ(window_->Pixel(c.dest.right + 2, mid_y), 0u);
    } else {
      EXPECT_EQ(window_->Pixel(mid_x, c.dest.top - 3), 0u);
      EXPECT_EQ(window_->Pixel(mid_x, c.dest.bottom + 2), 0u);
    }
  }
  // Without keep-aspect the picture covers the whole client area.
  OpenOn(400, 600, 704, 576, 0);
  ASSERT_EQ(Draw(red), 0);
  EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(1, 1), Rgb(kRed)));
  EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(398, 598), Rgb(kRed)));
}

// A yuv420p picture of flat 16x16 blocks made by ffmpeg reads back within 3
// per channel of ffmpeg's own conversion to RGB, inside every block: through
// a YV12 surface, an NV12 one (YV12 refused), and XPutImage instead of MIT-SHM.
TEST_F(StandRender, BlocksMatchFfmpegsConversion) {
  ZR_SKIP_MISSING_IF(!zrtest::HaveFfmpeg()) << "no /usr/bin/ffmpeg";
  constexpr int kW = 64, kH = 48;
  std::vector<uint8_t> frame, expected;
  ASSERT_TRUE(zrtest::ColourBlocksYuv420p(kW, kH, &frame, &expected));
  const uint8_t* y = frame.data();
  const uint8_t* u = y + kW * kH;
  const uint8_t* v = u + kW * kH / 4;
  const RenderPicture picture{y, y, u, v, kW, kH, kW, 0};

  const struct {
    const char* what;
    bool refuse_yv12, no_shm;
  } cases[] = {{"YV12", false, false}, {"NV12", true, false}, {"YV12 with XPutImage", false, true}};
  for (const auto& c : cases) {
    dd::ResetHooks();
    dd::RefuseYV12(c.refuse_yv12);
    dd::DisableShm(c.no_shm);
    OpenOn(kW, kH, kW, kH);
    ASSERT_EQ(render_->IsNv12(), c.refuse_yv12);
    ASSERT_EQ(render_->Render(0, &picture, 0), 0);
    EXPECT_EQ(dd::ImagesPutShm() == 0, c.no_shm) << c.what;
    std::string report;
    EXPECT_EQ(zrtest::BlockMismatches(window_->Read(), expected, kW, kH, 3, &report), 0)
        << c.what << ": " << report;
  }
}

TEST_F(StandRender, SameOpenKeepsTheSurfacesAndASizeChangeReopens) {
  OpenOn(160, 120, 160, 120);
  const unsigned made = dd::SurfacesCreated();
  EXPECT_EQ(made, 2u);  // the primary and the off-screen surface
  EXPECT_EQ(render_->Open(window_->hwnd(), 160, 120, VIDEO_RENDER_DDRAW, 1, 0), 0);
  EXPECT_EQ(dd::SurfacesCreated(), made);
  // Options alone do not reopen either.
  EXPECT_EQ(render_->Open(window_->hwnd(), 160, 120, VIDEO_RENDER_DDRAW, 0, 0), 0);
  EXPECT_EQ(dd::SurfacesCreated(), made);

  // A picture of another size reopens at that size before it is drawn.
  ASSERT_EQ(Draw(Flat(160, 120, kRed)), 0);
  ASSERT_EQ(Draw(Flat(320, 240, kBlue)), 0);
  EXPECT_EQ(dd::SurfacesCreated(), made + 2);
  EXPECT_EQ(render_->GetWidth(), 320);
  EXPECT_EQ(render_->GetHeight(), 240);
  EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(80, 60), Rgb(kBlue)));
  // A size no surface can take: the reopen fails, and so does the picture.
  EXPECT_EQ(Draw(Flat(8200, 2, kRed)), -1);
  EXPECT_FALSE(render_->IsOpened());
  EXPECT_EQ(Draw(Flat(320, 240, kBlue)), -1);
}

TEST_F(StandRender, EachCreationStepHasItsCode) {
  TestWindow window(64, 64);
  ASSERT_TRUE(window.ok());
  struct Case {
    const char* call;
    unsigned failures;
    int code;
  } cases[] = {
      {"DirectDrawCreate", 1, 0x12002}, {"SetCooperativeLevel", 1, 0x12003},
      {"CreateSurface", 2, 0x12004},  // the primary with and without video memory
      {"CreateClipper", 1, 0x12006},    {"SetHWnd", 1, 0x12007},
      {"SetClipper", 1, 0x12008},
  };
  CCliVideoRenderStand render(kPlayer);
  for (const Case& c : cases) {
    dd::FailNextCall(c.call, DDERR_GENERIC, c.failures);
    EXPECT_EQ(render.Open(window.hwnd(), 64, 64, VIDEO_RENDER_DDRAW, 1, 0), c.code) << c.call;
    EXPECT_FALSE(render.IsOpened()) << c.call;
    // Nothing is left half made: the next Open succeeds.
    EXPECT_EQ(render.Open(window.hwnd(), 64, 64, VIDEO_RENDER_DDRAW, 1, 0), 0) << c.call;
    render.Close();
  }
  // The off-screen surface, as YV12 and as NV12: a size no surface takes.
  EXPECT_EQ(render.Open(window.hwnd(), 9000, 64, VIDEO_RENDER_DDRAW, 1, 0), 0x12005);
  // No window at all: the cooperative level is refused.
  EXPECT_EQ(render.Open(0, 64, 64, VIDEO_RENDER_DDRAW, 1, 0), 0x12003);
}

TEST_F(StandRender, RefusedYV12AndVideoMemoryFallBackToNV12) {
  struct Case {
    bool refuse_yv12, refuse_video;
  } cases[] = {{true, false}, {false, true}};
  const Picture halves(64, 32, 64, [](int p, int, int j) {
    const Yuv& c = j < (p == 0 ? 32 : 16) ? kRed : kBlue;
    return p == 0 ? c.y : p == 1 ? c.u : c.v;
  });
  for (const Case& c : cases) {
    dd::RefuseYV12(c.refuse_yv12);
    dd::RefuseVideoMemory(c.refuse_video);
    OpenOn(64, 32, 64, 32);
    EXPECT_TRUE(render_->IsNv12());
    ASSERT_EQ(Draw(halves), 0);
    EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(10, 16), Rgb(kRed)));
    EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(54, 16), Rgb(kBlue)));
    dd::ResetHooks();
  }
  OpenOn(64, 32, 64, 32);
  EXPECT_FALSE(render_->IsNv12());
}

TEST_F(StandRender, LostSurfacesAreRestoredAndTheNextPictureDraws) {
  OpenOn(64, 64, 64, 64);
  // Lost at the lock: restored and locked again, this picture draws.
  dd::LoseSurfaceAtNext("Lock");
  ASSERT_EQ(Draw(Flat(64, 64, kRed)), 0);
  EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(32, 32), Rgb(kRed)));
  // Lost at the blit: the primary is restored, this picture is not shown...
  dd::LoseSurfaceAtNext("Blt");
  ASSERT_EQ(Draw(Flat(64, 64, kBlue)), 0);
  EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(32, 32), Rgb(kRed)));
  // ...and the next one is.
  ASSERT_EQ(Draw(Flat(64, 64, kBlue)), 0);
  EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(32, 32), Rgb(kBlue)));
}

TEST_F(StandRender, SurfacesStillDrawingAreWaitedForBoundedly) {
  OpenOn(64, 64, 64, 64);
  dd::FailNextCall("Lock", DDERR_WASSTILLDRAWING, 3);
  ASSERT_EQ(Draw(Flat(64, 64, kRed)), 0);
  EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(32, 32), Rgb(kRed)));
  dd::FailNextCall("Blt", DDERR_WASSTILLDRAWING, 3);
  ASSERT_EQ(Draw(Flat(64, 64, kBlue)), 0);
  EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(32, 32), Rgb(kBlue)));

  // Past the bound the picture is given up: -1 from the lock...
  const int tries = CCliVideoRenderStand::kStillDrawingTries;
  dd::FailNextCall("Lock", DDERR_WASSTILLDRAWING, tries);
  EXPECT_EQ(Draw(Flat(64, 64, kRed)), -1);
  EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(32, 32), Rgb(kBlue)));
  // ...and a dropped blit; the renderer goes on with the next picture.
  dd::FailNextCall("Blt", DDERR_WASSTILLDRAWING, tries);
  EXPECT_EQ(Draw(Flat(64, 64, kRed)), 0);
  EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(32, 32), Rgb(kBlue)));
  EXPECT_EQ(Draw(Flat(64, 64, kRed)), 0);
  EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(32, 32), Rgb(kRed)));
}

TEST_F(StandRender, RenderAnswers) {
  CCliVideoRenderStand closed(kPlayer);
  const Picture red = Flat(32, 32, kRed);
  const RenderPicture rp = red.Get();
  EXPECT_EQ(closed.Render(0, &rp, 0), -1);
  EXPECT_EQ(closed.Redraw(), -1);

  OpenOn(32, 32, 32, 32);
  EXPECT_EQ(render_->Render(0, nullptr, 0), 0);
  RenderPicture no_y = rp;
  no_y.y_plane = nullptr;
  EXPECT_EQ(render_->Render(0, &no_y, 0), 0);
  EXPECT_EQ(window_->Pixel(16, 16), 0u);
  EXPECT_EQ(render_->Redraw(), 0);
  dd::FailNextCall("Lock", DDERR_GENERIC);
  EXPECT_EQ(render_->Render(0, &rp, 0), -1);

  // A surface that gave no memory when it was opened: every picture is -2.
  render_->Close();
  dd::FailNextCall("Lock", DDERR_GENERIC);
  ASSERT_EQ(render_->Open(window_->hwnd(), 32, 32, VIDEO_RENDER_DDRAW, 1, 0), 0);
  EXPECT_EQ(render_->Render(0, &rp, 0), -2);
  EXPECT_EQ(render_->Render(0, &rp, 0), -2);

  // On-screen text is only stored.
  EXPECT_EQ(render_->SetOSD("cam 1", 1, 4, 4), 0);
  EXPECT_STREQ(render_->GetOSD().text, "cam 1");

  // The application destroys its window while pictures still come: they
  // are taken in and shown nowhere, and the process goes on.
  ASSERT_EQ(render_->Open(window_->hwnd(), 64, 64, VIDEO_RENDER_DDRAW, 1, 0), 0);
  window_.reset();
  const Picture blue = Flat(64, 64, kBlue);
  EXPECT_EQ(Draw(blue), 0);
  EXPECT_EQ(render_->Redraw(), 0);
}

TEST_F(StandRender, AQueuedSnapshotIsWrittenFromTheNextPicture) {
  rendertest::EventSink sink;
  rendertest::ScratchDir dir;
  OpenOn(64, 32, 64, 32);
  const std::string path = dir.File("stand.jpg");
  ASSERT_EQ(render_->CapturePicture(path.c_str()), 0);
  ASSERT_EQ(Draw(Flat(64, 32, kRed)), 0);
  rendertest::Event e{};
  ASSERT_TRUE(sink.WaitForPath(path, &e));
  EXPECT_EQ(e.event, 0x12007);
  EXPECT_EQ(e.status, 0);
  EXPECT_GT(rendertest::ReadFile(path).size(), 0u);
}

TEST_F(StandRender, TheRenderTypeFallsBackWhenDirect3DCannotOpen) {
  TestWindow window(100, 100);
  ASSERT_TRUE(window.ok());
  zrd3d::test::FailNextCall("CreateDevice", E_FAIL, 1);
  EXPECT_EQ(DetectVideoRenderType(window.hwnd()), VIDEO_RENDER_DDRAW);
  zrd3d::test::ResetHooks();
  // Neither opens: no renderer at all.
  zrd3d::test::FailNextCall("CreateDevice", E_FAIL, 1);
  dd::FailNextCall("DirectDrawCreate");
  EXPECT_EQ(DetectVideoRenderType(window.hwnd()), -1);
  zrd3d::test::ResetHooks();
  // The probe closes what it opened.
  EXPECT_EQ(dd::SurfacesCreated(), 2u);
}

}  // namespace
