// A play on an X server without GLX: the render-type choice falls back to the
// DirectDraw renderer and the exports show moving video with it, through
// MIT-SHM and, on a server without that too, through XPutImage.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "include/ZROnvif.h"
#include "media/player/render_factory.h"
#include "platform/ddraw/ddraw_test.h"
#include "tests/support/own_xvfb.h"
#include "tests/support/needs.h"
#include "tests/support/play_events.h"
#include "tests/support/window_play.h"
#include "tests/support/x_test_window.h"

namespace {

constexpr int kW = 320;
constexpr int kH = 240;
constexpr unsigned long kBackground = 0x203040;

using zrtest::PollFor;

struct ServerCase {
  const char* name;
  bool without_shm;
};

class StandPlay : public ::testing::TestWithParam<ServerCase> {
protected:
  void SetUp() override {
    ZR_SKIP_MISSING_IF(!zrtest::HaveSimRtsp()) << "needs /usr/bin/python3 with gi (GstRtspServer)";
    std::vector<std::string> args = {"-extension", "GLX"};
    if (GetParam().without_shm) args.insert(args.end(), {"-extension", "MIT-SHM"});
    xvfb_ = std::make_unique<zrtest::OwnXvfb>(args);
    ZR_SKIP_MISSING_IF(!xvfb_->ok()) << "no /usr/bin/Xvfb to start";
    // A plain window: no GL visual needed.
    window_ = std::make_unique<zrtest::XTestWindow>(kW, kH, kBackground,
                                                    zrtest::XTestWindow::Visual::kPlain);
    ASSERT_TRUE(window_->ok()) << "no window on " << xvfb_->name();
    ASSERT_FALSE(window_->HasExtension("GLX"));
    ASSERT_EQ(window_->HasExtension("MIT-SHM"), !GetParam().without_shm);
    zrddraw::test::ResetHooks();
    play_ = std::make_unique<zrtest::WindowPlay>();
    ASSERT_TRUE(play_->ok());
  }
  void TearDown() override {
    play_.reset();
    // Every connection to the server closes before the server stops.
    window_.reset();
    xvfb_.reset();
  }

  std::unique_ptr<zrtest::OwnXvfb> xvfb_;
  std::unique_ptr<zrtest::XTestWindow> window_;
  std::unique_ptr<zrtest::WindowPlay> play_;
};

TEST_P(StandPlay, FallsBackToDirectDrawAndShowsMovingVideo) {
  EXPECT_EQ(DetectVideoRenderType(window_->id()), VIDEO_RENDER_DDRAW);

  ZRHandle play = play_->Start(window_->id());
  ASSERT_NE(play, 0);
  EXPECT_TRUE(PollFor(
      [&] {
        for (unsigned long p : window_->Row(kH / 2, 4))
          if (p != kBackground) return true;
        return false;
      },
      10000))
      << "no picture drawn";
  // The camera's pattern moves: the drawn row changes.
  const std::vector<unsigned long> first = window_->Row(kH / 2, 4);
  EXPECT_TRUE(PollFor([&] { return window_->Row(kH / 2, 4) != first; }, 5000)) << "the picture stands still";
  ZRCliStopPlay(play);

  EXPECT_GT(zrddraw::test::ImagesPut(), 0u);
  if (GetParam().without_shm) {
    EXPECT_EQ(zrddraw::test::ImagesPutShm(), 0u);
  } else {
    EXPECT_GT(zrddraw::test::ImagesPutShm(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, StandPlay,
                         ::testing::Values(ServerCase{"without_GLX", false},
                                           ServerCase{"without_GLX_and_MIT_SHM", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
