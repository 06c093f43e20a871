// A play drawn into the application's own X window, as an application that
// draws with OpenGL itself would use it: its context stays current on its
// thread through the play exports, and a stop leaves the window cleared with
// an Expose for its owner to repaint.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "include/ZROnvif.h"
#include "tests/support/needs.h"
#include "tests/support/play_events.h"
#include "tests/support/window_play.h"
#include "tests/support/x_test_window.h"

namespace {

constexpr int kW = 320;
constexpr int kH = 240;
constexpr unsigned long kBackground = 0x203040;

// The share of pixels of a box with every channel below 100: the on-screen
// text darkens its box, the bars under it have none so dark.
double DarkShare(zrtest::XTestWindow& window, int x0, int y0, int x1, int y1) {
  int dark = 0;
  for (int y = y0; y < y1; ++y) {
    const std::vector<unsigned long> row = window.Row(y, 1);
    if (static_cast<int>(row.size()) < x1) return 0;
    for (int x = x0; x < x1; ++x) {
      const unsigned long v = row[x];
      dark += ((v >> 16) & 0xFF) < 100 && ((v >> 8) & 0xFF) < 100 && (v & 0xFF) < 100;
    }
  }
  return static_cast<double>(dark) / ((x1 - x0) * (y1 - y0));
}

using zrtest::PollFor;

class PlayerWindow : public ::testing::Test {
protected:
  void SetUp() override {
    ZR_SKIP_MISSING_IF(!std::getenv("DISPLAY")) << "no X display ($DISPLAY unset)";
    ZR_SKIP_MISSING_IF(!zrtest::HaveSimRtsp()) << "needs /usr/bin/python3 with gi (GstRtspServer)";
    // The application's window on its own X connection, with its own GL context.
    window_ = std::make_unique<zrtest::XTestWindow>(kW, kH, kBackground,
                                                    zrtest::XTestWindow::Visual::kGl);
    ZR_SKIP_MISSING_IF(!window_->ok()) << "no GLX window on $DISPLAY";
    play_ = std::make_unique<zrtest::WindowPlay>();
    ASSERT_TRUE(play_->ok());
  }
  void TearDown() override {
    play_.reset();
    window_.reset();
  }
  // A play into the window whose pictures have reached it.
  ZRHandle StartDrawing() {
    ZRHandle play = play_->Start(window_->id());
    EXPECT_TRUE(PollFor([&] { return window_->Pixel(kW / 2, kH / 2) != kBackground; }, 10000))
        << "no picture drawn";
    return play;
  }

  std::unique_ptr<zrtest::XTestWindow> window_;
  std::unique_ptr<zrtest::WindowPlay> play_;
};

TEST_F(PlayerWindow, TheApplicationsContextStaysCurrentThroughThePlayExports) {
  ASSERT_TRUE(window_->MakeCurrent());
  ASSERT_TRUE(window_->StillCurrent());
  // Starting chooses the renderer on this thread with a whole trial device.
  ZRHandle play = StartDrawing();
  EXPECT_TRUE(window_->StillCurrent()) << "after ZRCliStartPlayUrl";
  EXPECT_EQ(ZRCliPlayerSetOsd(play, "cam 1", 1, 8, 8), 0);
  EXPECT_TRUE(window_->StillCurrent()) << "after the first ZRCliPlayerSetOsd";
  // Once the text is drawn, a new one is made on this thread's call.
  EXPECT_TRUE(PollFor([&] { return DarkShare(*window_, 12, 12, 40, 22) > 0.3; }, 10000)) << "no text drawn";
  EXPECT_EQ(ZRCliPlayerSetOsd(play, "cam 2", 4, 8, 8), 0);
  EXPECT_TRUE(window_->StillCurrent()) << "after ZRCliPlayerSetOsd replaced the text";
  ZRCliStopPlay(play);
  EXPECT_TRUE(window_->StillCurrent()) << "after ZRCliStopPlay released the device";
  // And the application can go on drawing with it.
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(PlayerWindow, StopClearsTheWindowAndAsksItsOwnerToRepaint) {
  ZRHandle play = StartDrawing();
  window_->DropExposes();
  ZRCliStopPlay(play);
  EXPECT_TRUE(window_->WaitExpose(5000)) << "no Expose after the stop";
  EXPECT_EQ(window_->Pixel(kW / 2, kH / 2), kBackground) << "the last picture stayed on the window";
}

}  // namespace
