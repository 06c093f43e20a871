// Under an X display with the presenter, the plug-in's full-screen grid
// covers the X screen, and Escape brings it back into the browser window.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/w32lite/test_api.h"
#include "tools/nphost/host.h"
#include "tests/support/needs.h"
// Xlib last: its macros clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The pane grid: the child of the browser window under a point.
HWND GridOf(HWND browser) {
  HWND w = zrw32::test::WindowAt(browser, 10, 10, nullptr);
  while (w && GetParent(w) != browser) w = GetParent(w);
  return w;
}

TEST(NphostX11FullScreen, GridCoversTheScreenUntilEscape) {
  ZR_SKIP_MISSING_IF(!std::getenv("DISPLAY")) << "no X display";
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr) << "cannot open " << std::getenv("DISPLAY");
  const int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
  {
    nphost::Host host;
    std::string error;
    ASSERT_TRUE(host.Load(ZR_PLUGIN_FILE, "application/npZROnvif-plugin", &error)) << error;
    ASSERT_TRUE(host.Open({}, 800, 600, &error)) << error;
    ASSERT_TRUE(host.ShowOnX11());
    const HWND grid = GridOf(host.window());
    ASSERT_NE(grid, 0);
    ASSERT_TRUE(host.Run("plugin.CliSetPicNum(9); plugin.CliFullScreen();", &error)) << error;
    host.Pump(300);
    RECT r;
    GetWindowRect(grid, &r);
    EXPECT_EQ(GetParent(grid), 0);
    EXPECT_EQ(r.right - r.left, sw);
    EXPECT_EQ(r.bottom - r.top, sh);

    zrw32::test::Image shot;
    ASSERT_TRUE(zrw32::test::Capture(grid, &shot));
    ASSERT_EQ(shot.width, sw);
    ASSERT_EQ(shot.height, sh);
    XImage* screen = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, sw, sh, AllPlanes, ZPixmap);
    ASSERT_NE(screen, nullptr);
    long differing = 0;
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x)
        differing += (XGetPixel(screen, x, y) & 0xFFFFFF) != shot.At(x, y);
    XDestroyImage(screen);
    EXPECT_EQ(differing, 0);

    zrw32::test::InjectKey(0, VK_ESCAPE, true);
    for (int i = 0; i < 150 && GetParent(grid) != host.window(); ++i) host.Pump(20);
    zrw32::test::InjectKey(0, VK_ESCAPE, false);
    EXPECT_EQ(GetParent(grid), host.window());
    GetWindowRect(grid, &r);
    EXPECT_EQ(r.right - r.left, 800);
    EXPECT_EQ(r.bottom - r.top, 600);
    host.Unload();
    EXPECT_TRUE(host.violations().empty()) << host.violations().front();
    EXPECT_EQ(zrw32::test::LiveWindows(), 0u);
  }
  XCloseDisplay(dpy);
}

}  // namespace
