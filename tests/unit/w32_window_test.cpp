// The window layer: message order, priorities, double clicks, timers on the
// fake clock, window DCs drawing exact pixels, thread ownership.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/w32lite/test_api.h"
#include "platform/w32lite/text.h"
#include "platform/w32lite/winuser.h"

namespace {

// Every logged message in order, with its window; tests clear it before the part they check.
std::vector<std::pair<HWND, UINT>> g_log;
// What CALLBACK_Log returns for WM_CREATE; -1 makes window creation fail.
LRESULT g_create_result = 0;

// Records every message a test cares about.
LRESULT CALLBACK_Log(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Only the listed messages are logged; others, such as WM_LBUTTONUP, are dropped, which keeps
  // the expected lists short.
  switch (msg) {
    case WM_GETMINMAXINFO: case WM_NCCREATE: case WM_NCCALCSIZE: case WM_CREATE:
    case WM_SIZE: case WM_MOVE: case WM_SHOWWINDOW: case WM_DESTROY: case WM_NCDESTROY:
    case WM_PAINT: case WM_TIMER: case WM_USER: case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK:
    case WM_KEYDOWN: case WM_WINDOWPOSCHANGING: case WM_WINDOWPOSCHANGED:
      g_log.emplace_back(hwnd, msg);
      break;
    default: break;
  }
  if (msg == WM_CREATE) return g_create_result;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

class W32Window : public ::testing::Test {
 protected:
  // Each test starts with an empty log, both window classes (one with CS_DBLCLKS) and the fake
  // clock, so timers and double clicks depend only on AdvanceClock.
  void SetUp() override {
    g_log.clear();
    g_create_result = 0;
    Register(u"w32-test", 0);
    Register(u"w32-test-dbl", CS_DBLCLKS);
    zrw32::test::UseFakeClock(true);
  }
  void TearDown() override {
    // Only top-level windows are destroyed here; their children go with them.
    for (HWND h : made_) DestroyWindow(h);
    UnregisterClassW(u"w32-test", nullptr);
    UnregisterClassW(u"w32-test-dbl", nullptr);
    zrw32::test::UseFakeClock(false);
    // The leak checks run after the cleanup, so any window or timer a test leaves behind fails it.
    EXPECT_EQ(zrw32::test::LiveWindows(), 0u);
    EXPECT_EQ(zrw32::test::LiveTimers(), 0u);
  }
  static void Register(const char16_t* name, UINT style) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = CALLBACK_Log;
    wc.lpszClassName = name;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    RegisterClassExW(&wc);
  }
  HWND Make(HWND parent = 0, const char16_t* cls = u"w32-test", int w = 64, int h = 48,
            DWORD style = WS_VISIBLE) {
    HWND hwnd = CreateWindowExW(0, cls, u"t", style | (parent ? WS_CHILD : 0), 0, 0, w, h,
                                parent, 0, nullptr, nullptr);
    // Child windows are not recorded, since destroying their top-level window destroys them too.
    if (hwnd && !parent) made_.push_back(hwnd);
    return hwnd;
  }
  // Returns the messages for one window, or for all windows when only is 0.
  std::vector<UINT> Messages(HWND only = 0) const {
    std::vector<UINT> out;
    for (auto& [h, m] : g_log)
      if (!only || h == only) out.push_back(m);
    return out;
  }
  std::vector<HWND> made_;
};

TEST_F(W32Window, CreationAndDestructionFollowWin32Order) {
  HWND top = Make();
  ASSERT_NE(top, 0);
  // A visible top-level window also gets WM_GETMINMAXINFO, WM_SHOWWINDOW and the WM_WINDOWPOS
  // pair; the child below gets none of these.
  EXPECT_EQ(Messages(top), (std::vector<UINT>{WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE,
                                              WM_CREATE, WM_SHOWWINDOW, WM_WINDOWPOSCHANGING,
                                              WM_WINDOWPOSCHANGED, WM_SIZE, WM_MOVE}));
  HWND child = Make(top);
  EXPECT_EQ(Messages(child),
            (std::vector<UINT>{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE}));
  HWND grandchild = Make(child);
  g_log.clear();
  // made_ is cleared because this test destroys the windows itself, and TearDown must not destroy
  // them again.
  made_.clear();
  ASSERT_TRUE(DestroyWindow(top));
  // WM_DESTROY goes down the tree first, WM_NCDESTROY comes back up.
  EXPECT_EQ(g_log, (std::vector<std::pair<HWND, UINT>>{{top, WM_DESTROY},
                                                       {child, WM_DESTROY},
                                                       {grandchild, WM_DESTROY},
                                                       {grandchild, WM_NCDESTROY},
                                                       {child, WM_NCDESTROY},
                                                       {top, WM_NCDESTROY}}));
  EXPECT_FALSE(IsWindow(child));
  HDC dc = GetDC(child);
  EXPECT_EQ(dc, nullptr);
}

TEST_F(W32Window, FailedCreateLeavesNoWindow) {
  g_create_result = -1;
  // Returning -1 from WM_CREATE makes creation return 0, with WM_NCDESTROY still delivered last.
  EXPECT_EQ(Make(), 0);
  EXPECT_EQ(Messages().back(), static_cast<UINT>(WM_NCDESTROY));
  EXPECT_EQ(CreateWindowExW(0, u"no-such-class", nullptr, 0, 0, 0, 1, 1, 0, 0, nullptr, nullptr),
            0);
  // 0x7777 is no window, so a child with it as parent is refused.
  EXPECT_EQ(CreateWindowExW(0, u"w32-test", nullptr, WS_CHILD, 0, 0, 1, 1, 0x7777, 0, nullptr,
                            nullptr),
            0);
}

TEST_F(W32Window, PostedBeforeInputBeforePaintBeforeTimer) {
  HWND top = Make();
  ASSERT_TRUE(SetTimer(top, 7, 10, nullptr));
  // The 10 ms timer is already due before the click, the post and the invalidation are queued.
  zrw32::test::AdvanceClock(20);
  zrw32::test::InjectMouse(top, WM_LBUTTONDOWN, 5, 5);
  PostMessageW(top, WM_USER, 1, 2);
  InvalidateRect(top, nullptr, TRUE);
  g_log.clear();
  MSG m;
  while (PeekMessageW(&m, 0, 0, 0, PM_REMOVE)) {
    DispatchMessageW(&m);
    // Stopping at WM_TIMER keeps later messages out of the check.
    if (m.message == WM_TIMER) break;
  }
  // Queue order does not matter: posted messages come first, then input, then WM_PAINT, then
  // WM_TIMER.
  EXPECT_EQ(Messages(top), (std::vector<UINT>{WM_USER, WM_LBUTTONDOWN, WM_PAINT, WM_TIMER}));
  KillTimer(top, 7);
}

TEST_F(W32Window, TimersFireOnTheFakeClockWithoutPilingUp) {
  HWND top = Make();
  // Validating drops the pending WM_PAINT, so the peeks below only see timer messages.
  ValidateRect(top, nullptr);
  ASSERT_EQ(SetTimer(top, 1, 10, nullptr), 1u);
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, 0, 0, 0, PM_REMOVE));
  zrw32::test::AdvanceClock(9);
  EXPECT_FALSE(PeekMessageW(&m, 0, 0, 0, PM_REMOVE));
  // The timer fires when exactly 10 ms have passed, not before.
  zrw32::test::AdvanceClock(1);
  ASSERT_TRUE(PeekMessageW(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(m.wParam, 1u);
  // A long stall gives one WM_TIMER, not one per period.
  zrw32::test::AdvanceClock(100);
  EXPECT_TRUE(PeekMessageW(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PeekMessageW(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_TRUE(KillTimer(top, 1));
  // A second kill of the same id fails.
  EXPECT_FALSE(KillTimer(top, 1));
  zrw32::test::AdvanceClock(100);
  EXPECT_FALSE(PeekMessageW(&m, 0, 0, 0, PM_REMOVE));
}

TEST_F(W32Window, DoubleClickNeedsTheClassStyleTimeAndDistance) {
  struct Case {
    const char16_t* cls;
    uint32_t gap_ms;
    int dx;
    UINT second;
  };
  const Case cases[] = {
      {u"w32-test-dbl", 100, 0, WM_LBUTTONDBLCLK},
      {u"w32-test-dbl", 100, 2, WM_LBUTTONDBLCLK},
      {u"w32-test-dbl", 100, 3, WM_LBUTTONDOWN},   // too far
      {u"w32-test-dbl", 500, 0, WM_LBUTTONDOWN},   // too late
      {u"w32-test", 100, 0, WM_LBUTTONDOWN},       // class without CS_DBLCLKS
  };
  for (const Case& c : cases) {
    HWND w = Make(0, c.cls);
    // Validating keeps WM_PAINT out of the logged pair.
    ValidateRect(w, nullptr);
    // 1000 ms is far past the double-click time, so the first click cannot pair with a click from
    // the previous case.
    zrw32::test::AdvanceClock(1000);  // forget earlier clicks
    zrw32::test::InjectMouse(w, WM_LBUTTONDOWN, 10, 10);
    zrw32::test::InjectMouse(w, WM_LBUTTONUP, 10, 10);
    zrw32::test::AdvanceClock(c.gap_ms);
    zrw32::test::InjectMouse(w, WM_LBUTTONDOWN, 10 + c.dx, 10);
    zrw32::test::InjectMouse(w, WM_LBUTTONUP, 10 + c.dx, 10);
    // WM_LBUTTONUP is not logged, so the check sees only the two button-down messages.
    g_log.clear();
    MSG m;
    while (PeekMessageW(&m, w, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    EXPECT_EQ(Messages(w), (std::vector<UINT>{WM_LBUTTONDOWN, c.second}))
        << "gap " << c.gap_ms << " dx " << c.dx;
  }
}

TEST_F(W32Window, WindowDcDrawsExactPixelsAndScreenshotComposesChildren) {
  HWND top = Make(0, u"w32-test", 40, 30);
  HWND child = Make(top, u"w32-test", 10, 10);
  // The child is placed at (5, 6) in the parent's client area, which the pixel checks below rely
  // on.
  MoveWindow(child, 5, 6, 10, 10, TRUE);
  zrw32::test::PumpUntil([] { return false; }, 0);  // paints: black backgrounds
  HDC dc = GetDC(top);
  ASSERT_NE(dc, nullptr);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT r{0, 0, 20, 4};
  EXPECT_EQ(FillRect(dc, &r, red), 1);
  ReleaseDC(top, dc);
  dc = GetDC(child);
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  RECT frame{0, 0, 10, 10};
  // FrameRect draws only the 1-pixel border, so the child's corners (0, 0) and (9, 9) turn blue
  // while its inside stays black.
  FrameRect(dc, &frame, blue);
  ReleaseDC(child, dc);
  zrw32::test::Image img;
  // Capture composes the child over the parent, so child pixels appear at parent coordinates
  // offset by (5, 6).
  ASSERT_TRUE(zrw32::test::Capture(top, &img));
  ASSERT_EQ(img.width, 40);
  ASSERT_EQ(img.height, 30);
  EXPECT_EQ(img.At(0, 0), 0xFF0000u);
  EXPECT_EQ(img.At(19, 3), 0xFF0000u);
  EXPECT_EQ(img.At(20, 3), 0u);  // right edge excluded
  EXPECT_EQ(img.At(19, 4), 0u);  // bottom edge excluded
  EXPECT_EQ(img.At(5, 6), 0x0000FFu);
  EXPECT_EQ(img.At(14, 15), 0x0000FFu);
  EXPECT_EQ(img.At(6, 7), 0u);   // frame only
  // The PNG screenshot holds the same pixels.
  const std::string png = ::testing::TempDir() + "w32_window_shot.png";
  ASSERT_TRUE(zrw32::test::SavePng(top, png));
  cairo_surface_t* back = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(back), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(back), 40);
  // Reads a pixel from the loaded PNG; masking drops the alpha byte so values compare as 0xRRGGBB.
  auto px = [&](int x, int y) {
    const unsigned char* row =
        cairo_image_surface_get_data(back) + y * cairo_image_surface_get_stride(back);
    return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
  };
  EXPECT_EQ(px(0, 0), 0xFF0000u);
  EXPECT_EQ(px(5, 6), 0x0000FFu);
  cairo_surface_destroy(back);
  std::remove(png.c_str());
  ShowWindow(child, SW_HIDE);
  ASSERT_TRUE(zrw32::test::Capture(top, &img));
  // A hidden child is left out of the capture, so the parent's black shows at (5, 6).
  EXPECT_EQ(img.At(5, 6), 0u);
  DeleteObject(red);
  DeleteObject(blue);
}

TEST_F(W32Window, ResizeSendsSizeAndKeepsDcValid) {
  HWND top = Make(0, u"w32-test", 20, 20);
  // The DC is taken at 20 × 20 and held across the resize to 50 × 40.
  HDC held = GetDC(top);
  g_log.clear();
  ASSERT_TRUE(MoveWindow(top, 0, 0, 50, 40, TRUE));
  EXPECT_EQ(Messages(top).back(), static_cast<UINT>(WM_SIZE));
  RECT rc;
  ASSERT_TRUE(GetClientRect(top, &rc));
  EXPECT_EQ(rc.right, 50);
  EXPECT_EQ(rc.bottom, 40);
  // The DC taken before the resize still draws (into the old surface) and releases.
  RECT r{0, 0, 1, 1};
  EXPECT_EQ(FillRect(held, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))), 1);
  EXPECT_EQ(ReleaseDC(top, held), 1);
  EXPECT_EQ(ReleaseDC(top, held), 0);
}

TEST_F(W32Window, OtherThreadsMayPostAndDrawButNotMoveOrSend) {
  HWND top = Make();
  std::vector<std::string> refused;
  // The hook records the name of each call refused for being made off the window's thread.
  zrw32::test::SetViolationHook([&](const char* call, HWND) { refused.push_back(call); });
  std::thread t([&] {
    // Posting, invalidating, reading the client rect and drawing through a DC are allowed from
    // another thread.
    EXPECT_TRUE(PostMessageW(top, WM_USER, 0, 0));
    EXPECT_TRUE(InvalidateRect(top, nullptr, FALSE));
    RECT r;
    EXPECT_TRUE(GetClientRect(top, &r));
    HDC dc = GetDC(top);
    EXPECT_NE(dc, nullptr);
    ReleaseDC(top, dc);
    // Moving, sending, setting a timer and destroying are refused and reported to the hook in this
    // order.
    EXPECT_FALSE(MoveWindow(top, 1, 1, 5, 5, TRUE));
    EXPECT_EQ(SendMessageW(top, WM_USER, 0, 0), 0);
    EXPECT_EQ(SetTimer(top, 1, 10, nullptr), 0u);
    EXPECT_FALSE(DestroyWindow(top));
  });
  t.join();
  // Removing the hook keeps later tests from calling into this test's refused vector once it is
  // gone.
  zrw32::test::SetViolationHook(nullptr);
  EXPECT_EQ(refused, (std::vector<std::string>{"MoveWindow", "SendMessageW", "SetTimer",
                                               "DestroyWindow"}));
  g_log.clear();
  MSG m;
  while (PeekMessageW(&m, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  // The message posted from the other thread arrives on the owner's queue and is dispatched first.
  EXPECT_EQ(Messages(top).front(), static_cast<UINT>(WM_USER));
}

TEST_F(W32Window, SubclassingAndParentChanges) {
  HWND top = Make();
  HWND other = Make();
  HWND child = Make(top);
  // A captureless lambda cannot see locals, so its counter is a static, reset here.
  static int seen = 0;
  seen = 0;
  auto sub = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER) ++seen;
    return DefWindowProcW(h, m, w, l);
  };
  // The unary + turns the lambda into a plain function pointer; the call returns the previous
  // window procedure.
  LONG_PTR old = SetWindowLongPtrW(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+sub));
  EXPECT_EQ(old, reinterpret_cast<LONG_PTR>(&CALLBACK_Log));
  SendMessageW(child, WM_USER, 0, 0);
  EXPECT_EQ(seen, 1);
  SetWindowLongPtrW(child, GWLP_USERDATA, 1234);
  EXPECT_EQ(GetWindowLongPtrW(child, GWLP_USERDATA), 1234);
  EXPECT_EQ(SetParent(child, 0), top);
  EXPECT_EQ(GetParent(child), 0);
  made_.push_back(child);  // now top-level
  // child had no parent at this point, so SetParent returns 0 while still making other its parent.
  EXPECT_EQ(SetParent(child, other), 0);
  EXPECT_EQ(GetParent(child), other);
  EXPECT_EQ(SetParent(other, child), 0);  // no cycles
  // child is again a child of other, so it is destroyed with other and must leave made_.
  made_.pop_back();
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
}

TEST(W32Text, ConversionsNeverThrowAndReplaceBadInput) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  // Each invalid byte of a bad sequence becomes one U+FFFD, so a three-byte overlong or surrogate
  // encoding gives three.
  const Case cases[] = {
      {"abc", u"abc"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},          // truncated sequence
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},  // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(zrw32::ToWide(c.utf8), c.utf16) << c.utf8;
  // A lone high surrogate becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(zrw32::ToNarrow(u"\xD800x"), "\xEF\xBF\xBDx");
  WCHAR out[4];
  // With length -1 the terminator counts, so abcd needs 5 units and a 4-unit buffer fails with 0.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", -1, nullptr, 0), 5);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", -1, out, 4), 0);  // does not fit
  char narrow[8];
  // CP_ACP converts as UTF-8 here: é becomes two bytes plus the terminator, 3 in all.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00E9", -1, narrow, 8, nullptr, nullptr), 3);
  EXPECT_STREQ(narrow, "\xC3\xA9");
}

}  // namespace
