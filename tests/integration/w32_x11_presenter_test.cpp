// The X11 presenter under a (virtual) display: the X11 window shows the
// screenshot's pixels, and a click given to it reaches the window below it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/w32lite/test_api.h"
#include "platform/w32lite/winuser.h"
#include "platform/w32lite/x11_presenter.h"
#include "tests/support/needs.h"
// Xlib last: its macros clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Low words of the lParam of each WM_LBUTTONDOWN, in the order they arrive. The list is cleared
// just before the click is awaited, so only the sent click is counted.
std::vector<UINT> g_clicks;

// Both the top window and its child use this procedure. It records left-button presses and passes
// every message on to the default procedure.
LRESULT Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_LBUTTONDOWN) g_clicks.push_back(static_cast<UINT>(lp));
  return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST(W32X11Presenter, ShowsTheScreenshotPixelsAndFeedsClicksBack) {
  ZR_SKIP_MISSING_IF(!std::getenv("DISPLAY")) << "no X display";
  auto presenter = zrw32::X11Presenter::Open();
  ASSERT_TRUE(presenter) << "cannot open " << std::getenv("DISPLAY");
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = u"w32-x11-test";
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  ASSERT_TRUE(RegisterClassExW(&wc));
  HWND top = CreateWindowExW(0, u"w32-x11-test", u"x11", WS_VISIBLE, 10, 10, 64, 40, 0, 0,
                             nullptr, nullptr);
  HWND child = CreateWindowExW(0, u"w32-x11-test", u"c", WS_CHILD | WS_VISIBLE, 32, 0, 32, 40,
                               top, 0, nullptr, nullptr);
  // A predicate that is never true and a limit of 0 make this one pass over the queue. It handles
  // what creation queued before the red fill is drawn.
  zrw32::test::PumpUntil([] { return false; }, 0);
  HDC dc = GetDC(top);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  // Red 16x8 block at the top-left of the top window. Point (40,20) lies outside it, inside the
  // child (which spans x 32..63), so it keeps the gray class brush that is checked as 0x808080.
  RECT r{0, 0, 16, 8};
  FillRect(dc, &r, red);
  ReleaseDC(top, dc);
  presenter->Update();
  presenter->Update();  // after the map has settled

  zrw32::test::Image shot;
  ASSERT_TRUE(zrw32::test::Capture(top, &shot));
  auto* dpy = static_cast<Display*>(presenter->display());
  const Window xw = presenter->XWindowOf(top);
  ASSERT_NE(xw, 0u);
  XImage* image = XGetImage(dpy, xw, 0, 0, 64, 40, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  int differing = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x)
      differing += (XGetPixel(image, x, y) & 0xFFFFFF) != shot.At(x, y);
  XDestroyImage(image);
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(shot.At(0, 0), 0xFF0000u);
  EXPECT_EQ(shot.At(40, 20), 0x808080u);

  // A click on the X11 window over the child reaches the child, in its coordinates.
  XEvent e{};
  e.xbutton.type = ButtonPress;
  e.xbutton.display = dpy;
  e.xbutton.window = xw;
  e.xbutton.button = Button1;
  // In top-window coordinates, x=40 falls in the child, which starts at x=32. The child should
  // therefore see (40-32, 5) = (8, 5), as checked below.
  e.xbutton.x = 40;
  e.xbutton.y = 5;
  XSendEvent(dpy, xw, False, ButtonPressMask, &e);
  XSync(dpy, False);
  g_clicks.clear();
  // Each round lets the presenter take the X event and the message pump deliver it. There are at
  // most 100 rounds, and the loop stops at the first recorded click.
  for (int i = 0; i < 100 && g_clicks.empty(); ++i) {
    presenter->Update();
    zrw32::test::PumpUntil([] { return !g_clicks.empty(); }, 10);
  }
  ASSERT_EQ(g_clicks.size(), 1u);
  EXPECT_EQ(g_clicks[0], static_cast<UINT>(MAKELPARAM(8, 5)));

  DestroyWindow(top);
  presenter->Update();
  // Destroying the top window and running one more Update drops its X window. The child is
  // destroyed along with its parent.
  EXPECT_EQ(presenter->XWindowOf(top), 0u);
  EXPECT_FALSE(IsWindow(child));
  DeleteObject(red);
  UnregisterClassW(u"w32-x11-test", nullptr);
}

}  // namespace
