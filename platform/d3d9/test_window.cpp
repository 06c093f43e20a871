/*
 * Gives tests a plain X11 window and reads its pixels back. Each window opens its own display
 * connection with short retries, creates a black override-redirect window at the root's origin,
 * then maps and syncs it. Reads go through XGetImage and keep the low 24 bits of each pixel.
 * Without a display, window_ stays 0, Read returns an empty vector and Pixel returns 0xFFFFFFFF.
 */
#include "platform/d3d9/test_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/xconn/display_turn.h"

namespace zrd3d::test {

struct TestWindow::Impl {
  Display* dpy = nullptr;
};

namespace {
// Connections to a busy Xvfb are now and then refused for a moment; try a few times.
Display* Open() {
  // Ten tries 50 ms apart, so a refused server is given about half a second.
  for (int i = 0; i < 10; ++i) {
    if (Display* dpy = zrxconn::OpenDisplay()) return dpy;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}
}  // namespace

bool HaveDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  Display* dpy = Open();
  if (!dpy) return false;
  zrxconn::CloseDisplay(dpy);
  return true;
}

TestWindow::TestWindow(int width, int height)
    : impl_(std::make_unique<Impl>()), width_(width), height_(height) {
  // The probe opens and closes a connection of its own before the window's connection is opened.
  if (!HaveDisplay()) return;
  impl_->dpy = Open();
  if (!impl_->dpy) return;
  Display* dpy = impl_->dpy;
  const int screen = DefaultScreen(dpy);
  XSetWindowAttributes swa = {};
  swa.background_pixel = BlackPixel(dpy, screen);
  // Override-redirect keeps the window manager from moving or decorating the window, so its pixels
  // stay at the requested position.
  swa.override_redirect = True;
  window_ = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, width, height, 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &swa);
  XMapWindow(dpy, window_);
  // Waits until the server has processed the create and map requests before the handle is used.
  XSync(dpy, False);
}

TestWindow::~TestWindow() {
  if (impl_->dpy) {
    if (window_) XDestroyWindow(impl_->dpy, window_);
    zrxconn::CloseDisplay(impl_->dpy);
  }
}

std::vector<uint32_t> TestWindow::Read() const {
  std::vector<uint32_t> out;
  if (!window_) return out;
  // Flushes pending requests and waits for them, so the read sees drawing already sent.
  XSync(impl_->dpy, False);
  XImage* img = XGetImage(impl_->dpy, window_, 0, 0, width_, height_, AllPlanes, ZPixmap);
  if (!img) return out;
  out.resize(static_cast<size_t>(width_) * height_);
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x)
      out[static_cast<size_t>(y) * width_ + x] =
          static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFFu;
  XDestroyImage(img);
  return out;
}

uint32_t TestWindow::Pixel(int x, int y) const {
  // No masked pixel can equal 0xFFFFFFFF, so this value marks failure without ambiguity.
  if (!window_ || x < 0 || y < 0 || x >= width_ || y >= height_) return 0xFFFFFFFFu;
  XSync(impl_->dpy, False);
  XImage* img = XGetImage(impl_->dpy, window_, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return 0xFFFFFFFFu;
  uint32_t v = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFFu;
  XDestroyImage(img);
  return v;
}

}  // namespace zrd3d::test
