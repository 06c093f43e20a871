/*
 * Opens its own Xlib connection and makes an override-redirect window of the given size and
 * background; for a GL visual it picks a double-buffered RGBA visual with 8 bits per colour, a
 * colormap and a GLX context. All X state lives in the X struct behind the header's pointer, so
 * Xlib types stay out of the header. Pixel and Row read the window back through XGetImage, masked
 * to 24 bits, and the destructor releases context, window, colormap and display in that order.
 */
#include "tests/support/x_test_window.h"

#include "tests/support/wait_until.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

namespace zrtest {

struct XTestWindow::X {
  Display* dpy = nullptr;
  Window window = 0;
  Colormap colormap = 0;
  GLXContext ctx = nullptr;
  int width = 0, height = 0;
  bool gl = false;
};

XTestWindow::XTestWindow(int width, int height, unsigned long background, Visual visual)
    : x_(std::make_unique<X>()) {
  // gl is stored before anything can fail, so ok() demands a context whenever a GL visual was
  // asked for.
  x_->width = width, x_->height = height, x_->gl = visual == Visual::kGl;
  x_->dpy = XOpenDisplay(nullptr);
  if (!x_->dpy) return;
  Display* dpy = x_->dpy;
  const int screen = DefaultScreen(dpy);
  XSetWindowAttributes swa{};
  swa.background_pixel = background;
  swa.event_mask = ExposureMask;
  // override_redirect keeps a window manager from reparenting or moving the window.
  swa.override_redirect = True;
  unsigned long mask = CWBackPixel | CWEventMask | CWOverrideRedirect;
  XVisualInfo* vi = nullptr;
  if (x_->gl) {
    int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                   GLX_BLUE_SIZE, 8, None};
    vi = glXChooseVisual(dpy, screen, attrs);
    // Without a matching visual the display stays open but no window is made, so ok() answers
    // false and the destructor still closes the display.
    if (!vi) return;
    swa.colormap = XCreateColormap(dpy, RootWindow(dpy, screen), vi->visual, AllocNone);
    x_->colormap = swa.colormap;
    mask |= CWColormap;
  }
  // A plain window takes its depth and visual from the root window through CopyFromParent.
  x_->window = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, width, height, 0,
                             vi ? vi->depth : CopyFromParent, InputOutput,
                             vi ? vi->visual : CopyFromParent, mask, &swa);
  if (vi) {
    // True asks for a direct-rendering context; nullptr shares no display lists with another
    // context.
    x_->ctx = glXCreateContext(dpy, vi, nullptr, True);
    XFree(vi);
  }
  XMapWindow(dpy, x_->window);
  XSync(dpy, False);
  // Consumes the first Expose, so later WaitExpose calls see only new ones; its result is ignored.
  WaitExpose(2000);  // mapped
}

XTestWindow::~XTestWindow() {
  if (!x_->dpy) return;
  if (x_->ctx) {
    // The context is released from the calling thread before it is destroyed.
    glXMakeCurrent(x_->dpy, None, nullptr);
    glXDestroyContext(x_->dpy, x_->ctx);
  }
  if (x_->window) XDestroyWindow(x_->dpy, x_->window);
  if (x_->colormap) XFreeColormap(x_->dpy, x_->colormap);
  XCloseDisplay(x_->dpy);
}

bool XTestWindow::ok() const { return x_->dpy && x_->window && (!x_->gl || x_->ctx); }

intptr_t XTestWindow::id() const { return static_cast<intptr_t>(x_->window); }

bool XTestWindow::HasExtension(const char* name) {
  int opcode, event, error;
  return XQueryExtension(x_->dpy, name, &opcode, &event, &error) == True;
}

unsigned long XTestWindow::Pixel(int x, int y) {
  XImage* img = XGetImage(x_->dpy, x_->window, x, y, 1, 1, AllPlanes, ZPixmap);
  // ~0ul cannot be a real reading, since every pixel read is masked to 0xFFFFFF.
  if (!img) return ~0ul;
  const unsigned long v = XGetPixel(img, 0, 0) & 0xFFFFFFul;
  XDestroyImage(img);
  return v;
}

std::vector<unsigned long> XTestWindow::Row(int y, int step) {
  std::vector<unsigned long> row;
  XImage* img = XGetImage(x_->dpy, x_->window, 0, y, x_->width, 1, AllPlanes, ZPixmap);
  if (!img) return row;
  // The whole row comes in one request and every step-th pixel is kept: width 640 with step 10
  // gives 64 values; step must be positive.
  for (int x = 0; x < x_->width; x += step) row.push_back(XGetPixel(img, x, 0) & 0xFFFFFFul);
  XDestroyImage(img);
  return row;
}

bool XTestWindow::MakeCurrent() {
  return x_->ctx && glXMakeCurrent(x_->dpy, x_->window, x_->ctx) == True;
}

bool XTestWindow::StillCurrent() const {
  return x_->ctx && glXGetCurrentContext() == x_->ctx && glXGetCurrentDisplay() == x_->dpy &&
         glXGetCurrentDrawable() == x_->window && glXGetCurrentReadDrawable() == x_->window;
}

void XTestWindow::DropExposes() {
  XEvent e;
  // Drains queued Expose events of this window without waiting.
  while (XCheckTypedWindowEvent(x_->dpy, x_->window, Expose, &e)) {
  }
}

bool XTestWindow::WaitExpose(int ms) {
  XEvent e;
  // Polls every 5 ms through WaitUntil with non-blocking checks and consumes at most one Expose.
  return WaitUntil([&] { return XCheckTypedWindowEvent(x_->dpy, x_->window, Expose, &e) == True; }, ms);
}

}  // namespace zrtest
