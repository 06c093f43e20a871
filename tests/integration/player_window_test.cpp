// A play drawn into the application's own X window, as an application that
// draws with OpenGL itself would use it: its context stays current on its
// thread through the play exports, and a stop leaves the window cleared with
// an Expose for its owner to repaint.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

#include "include/ZROnvif.h"
#include "tests/support/play_events.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/needs.h"
#include "tests/support/wait_until.h"

namespace {

constexpr int kW = 320;
constexpr int kH = 240;
constexpr int kRenderOpened = 0x12010;
constexpr unsigned long kBackground = 0x203040;

// The application's window on its own X connection, with its own GL context.
class AppWindow {
public:
  AppWindow() {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    const int screen = DefaultScreen(dpy_);
    int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                   GLX_BLUE_SIZE, 8, None};
    XVisualInfo* vi = glXChooseVisual(dpy_, screen, attrs);
    if (!vi) return;
    XSetWindowAttributes swa{};
    swa.colormap = XCreateColormap(dpy_, RootWindow(dpy_, screen), vi->visual, AllocNone);
    swa.background_pixel = kBackground;
    swa.event_mask = ExposureMask;
    swa.override_redirect = True;
    window_ = XCreateWindow(dpy_, RootWindow(dpy_, screen), 0, 0, kW, kH, 0, vi->depth,
                            InputOutput, vi->visual,
                            CWColormap | CWBackPixel | CWEventMask | CWOverrideRedirect, &swa);
    colormap_ = swa.colormap;
    ctx_ = glXCreateContext(dpy_, vi, nullptr, True);
    XFree(vi);
    XMapWindow(dpy_, window_);
    XSync(dpy_, False);
    WaitExpose(2000);  // mapped
  }
  ~AppWindow() {
    if (!dpy_) return;
    if (ctx_) {
      glXMakeCurrent(dpy_, None, nullptr);
      glXDestroyContext(dpy_, ctx_);
    }
    if (window_) XDestroyWindow(dpy_, window_);
    if (colormap_) XFreeColormap(dpy_, colormap_);
    XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ && window_ && ctx_; }
  intptr_t id() const { return static_cast<intptr_t>(window_); }
  bool MakeCurrent() { return glXMakeCurrent(dpy_, window_, ctx_) == True; }
  // Whether this thread's GLX binding is still the one the application made.
  bool StillCurrent() const {
    return glXGetCurrentContext() == ctx_ && glXGetCurrentDisplay() == dpy_ &&
           glXGetCurrentDrawable() == window_ && glXGetCurrentReadDrawable() == window_;
  }
  unsigned long CentrePixel() {
    XImage* img = XGetImage(dpy_, window_, kW / 2, kH / 2, 1, 1, AllPlanes, ZPixmap);
    if (!img) return ~0ul;
    unsigned long v = XGetPixel(img, 0, 0) & 0xFFFFFFul;
    XDestroyImage(img);
    return v;
  }
  // The share of pixels of a box with every channel below 100: the on-screen
  // text darkens its box, the bars under it have none so dark.
  double DarkShare(int x0, int y0, int x1, int y1) {
    XImage* img = XGetImage(dpy_, window_, x0, y0, x1 - x0, y1 - y0, AllPlanes, ZPixmap);
    if (!img) return 0;
    int dark = 0;
    for (int y = 0; y < y1 - y0; ++y)
      for (int x = 0; x < x1 - x0; ++x) {
        const unsigned long v = XGetPixel(img, x, y);
        dark += ((v >> 16) & 0xFF) < 100 && ((v >> 8) & 0xFF) < 100 && (v & 0xFF) < 100;
      }
    XDestroyImage(img);
    return static_cast<double>(dark) / ((x1 - x0) * (y1 - y0));
  }
  void DropExposes() {
    XEvent e;
    while (XCheckTypedWindowEvent(dpy_, window_, Expose, &e)) {
    }
  }
  bool WaitExpose(int ms) {
    XEvent e;
    return zrtest::WaitUntil([&] { return XCheckTypedWindowEvent(dpy_, window_, Expose, &e) == True; }, ms);
  }

private:
  Display* dpy_ = nullptr;
  Window window_ = 0;
  Colormap colormap_ = 0;
  GLXContext ctx_ = nullptr;
};

using Events = zrtest::PlayEvents;
using zrtest::PollFor;

class PlayerWindow : public ::testing::Test {
protected:
  void SetUp() override {
    ZR_SKIP_MISSING_IF(!std::getenv("DISPLAY")) << "no X display ($DISPLAY unset)";
    ZR_SKIP_MISSING_IF(!zrtest::HaveSimRtsp()) << "needs /usr/bin/python3 with gi (GstRtspServer)";
    window_ = std::make_unique<AppWindow>();
    ZR_SKIP_MISSING_IF(!window_->ok()) << "no GLX window on $DISPLAY";
    session_ = std::make_unique<zrtest::ExportsSession>(&events_);
    ASSERT_TRUE(session_->ok());
    camera_ = std::make_unique<zrtest::SimRtsp>(std::vector<std::string>{});
    ASSERT_GT(camera_->port(), 0);
  }
  void TearDown() override {
    camera_.reset();
    session_.reset();
    window_.reset();
  }
  // A play into the window whose pictures have reached it.
  ZRHandle StartDrawing() {
    ZRHandle play = ZRCliStartPlayUrl(camera_->url("/h264").c_str(), "", "", "", window_->id());
    EXPECT_NE(play, 0);
    EXPECT_TRUE(events_.Wait(play, kRenderOpened, 15000));
    EXPECT_TRUE(PollFor([&] { return window_->CentrePixel() != kBackground; }, 10000))
        << "no picture drawn";
    return play;
  }

  std::unique_ptr<AppWindow> window_;
  std::unique_ptr<zrtest::SimRtsp> camera_;
  Events events_;
  std::unique_ptr<zrtest::ExportsSession> session_;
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
  EXPECT_TRUE(PollFor([&] { return window_->DarkShare(12, 12, 40, 22) > 0.3; }, 10000)) << "no text drawn";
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
  EXPECT_EQ(window_->CentrePixel(), kBackground) << "the last picture stayed on the window";
}

}  // namespace
