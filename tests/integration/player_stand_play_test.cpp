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
#include "tests/support/play_events.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/needs.h"
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr int kW = 320;
constexpr int kH = 240;
constexpr int kRenderOpened = 0x12010;
constexpr unsigned long kBackground = 0x203040;

// A plain window: no GL visual needed.
class PlainWindow {
public:
  PlainWindow() {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    const int screen = DefaultScreen(dpy_);
    XSetWindowAttributes swa{};
    swa.background_pixel = kBackground;
    swa.override_redirect = True;
    window_ = XCreateWindow(dpy_, RootWindow(dpy_, screen), 0, 0, kW, kH, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &swa);
    XMapWindow(dpy_, window_);
    XSync(dpy_, False);
  }
  ~PlainWindow() {
    if (!dpy_) return;
    if (window_) XDestroyWindow(dpy_, window_);
    XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ && window_; }
  intptr_t id() const { return static_cast<intptr_t>(window_); }
  bool HasExtension(const char* name) {
    int opcode, event, error;
    return XQueryExtension(dpy_, name, &opcode, &event, &error) == True;
  }
  // A row of pixels across the middle, as 0x00RRGGBB values.
  std::vector<unsigned long> MiddleRow() {
    std::vector<unsigned long> row;
    XImage* img = XGetImage(dpy_, window_, 0, kH / 2, kW, 1, AllPlanes, ZPixmap);
    if (!img) return row;
    for (int x = 0; x < kW; x += 4) row.push_back(XGetPixel(img, x, 0) & 0xFFFFFFul);
    XDestroyImage(img);
    return row;
  }

private:
  Display* dpy_ = nullptr;
  Window window_ = 0;
};

using Events = zrtest::PlayEvents;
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
    window_ = std::make_unique<PlainWindow>();
    ASSERT_TRUE(window_->ok()) << "no window on " << xvfb_->name();
    ASSERT_FALSE(window_->HasExtension("GLX"));
    ASSERT_EQ(window_->HasExtension("MIT-SHM"), !GetParam().without_shm);
    zrddraw::test::ResetHooks();
    session_ = std::make_unique<zrtest::ExportsSession>(&events_);
    ASSERT_TRUE(session_->ok());
    camera_ = std::make_unique<zrtest::SimRtsp>(std::vector<std::string>{});
    ASSERT_GT(camera_->port(), 0);
  }
  void TearDown() override {
    camera_.reset();
    session_.reset();
    // Every connection to the server closes before the server stops.
    window_.reset();
    xvfb_.reset();
  }

  std::unique_ptr<zrtest::OwnXvfb> xvfb_;
  std::unique_ptr<PlainWindow> window_;
  std::unique_ptr<zrtest::SimRtsp> camera_;
  Events events_;
  std::unique_ptr<zrtest::ExportsSession> session_;
};

TEST_P(StandPlay, FallsBackToDirectDrawAndShowsMovingVideo) {
  EXPECT_EQ(DetectVideoRenderType(window_->id()), VIDEO_RENDER_DDRAW);

  ZRHandle play = ZRCliStartPlayUrl(camera_->url("/h264").c_str(), "", "", "", window_->id());
  ASSERT_NE(play, 0);
  EXPECT_TRUE(events_.Wait(play, kRenderOpened, 15000));
  EXPECT_TRUE(PollFor(
      [&] {
        for (unsigned long p : window_->MiddleRow())
          if (p != kBackground) return true;
        return false;
      },
      10000))
      << "no picture drawn";
  // The camera's pattern moves: the drawn row changes.
  const std::vector<unsigned long> first = window_->MiddleRow();
  EXPECT_TRUE(PollFor([&] { return window_->MiddleRow() != first; }, 5000)) << "the picture stands still";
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
