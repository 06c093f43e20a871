#pragma once
// The plug-in linked into the test, in an 800 x 600 window of the stand-in
// browser, headless, on the window layers' fake clock. Pixels are read from
// screenshots as COLORREF values (0x00BBGGRR).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdiplus/graphics.h"
#include "platform/w32lite/test_api.h"
#include "plugin/controller/ctrl.h"
#include "tools/nphost/host.h"
#include "tests/support/wait_until.h"

extern "C" NPError NP_GetEntryPoints(NPPluginFuncs*);
extern "C" NPError NP_Initialize(NPNetscapeFuncs*);
extern "C" NPError NP_Shutdown();

namespace panes_test {

constexpr COLORREF kBackground = 0x494540;
constexpr COLORREF kSelected = 0xFAC87B;
constexpr COLORREF kNotSelected = 0x696964;

inline COLORREF ToColorRef(uint32_t rgb) {
  return RGB(static_cast<BYTE>(rgb >> 16), static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb));
}

class PluginPanes : public ::testing::Test {
 protected:
  void SetUp() override {
    gdi_before_ = zrgdi::test::LiveObjects();
    zrw32::test::UseFakeClock(true);
    std::string error;
    ASSERT_TRUE(host_.LoadLinked(NP_GetEntryPoints, NP_Initialize, NP_Shutdown,
                                 "application/npZROnvif-plugin", &error))
        << error;
    ASSERT_TRUE(host_.Open({}, 800, 600, &error)) << error;
    ASSERT_TRUE(host_.Run(R"(
      function CliCreatedNotify(v) {}
      function CliCallBackMsg(a, b, code, c, d, text, len) {}
    )", &error)) << error;
    // The first events reach the page and the delivery timer stops.
    Advance(20);
    ASSERT_FALSE(ctrl().DeliveryTimerRunning());
  }

  void TearDown() override {
    host_.Unload();
    zrw32::test::UseFakeClock(false);
    EXPECT_TRUE(host_.violations().empty()) << host_.violations().front();
    EXPECT_EQ(zrw32::test::LiveWindows(), 0u);
    EXPECT_EQ(zrw32::test::LiveTimers(), 0u);
    EXPECT_EQ(zrgdi::test::LiveObjects(), gdi_before_);
    EXPECT_EQ(Gdiplus::LiveGdiplusObjects(), 0u);
    // The class goes with the last window: its procedure is the module's.
    WNDCLASSEXW wc{};
    EXPECT_FALSE(GetClassInfoExW(nullptr, u"MY_WINDOWS_CLASS", &wc));
  }

  npzr::CzronvifCtrl& ctrl() { return npzr::Controller(); }
  npzr::CVideoWndManger& grid() { return ctrl().grid(); }
  npzr::CVideoWnd& pane(int i) { return *grid().panes[i]; }

  // Runs what is due now (the fake clock stands still).
  void Pump() { host_.Pump(0); }
  void Advance(uint32_t ms) {
    zrw32::test::AdvanceClock(ms);
    Pump();
  }
  // Pumps until `done` or 3 s of real time (threads outside the clock).
  bool PumpReal(const std::function<bool()>& done) {
    zrtest::WaitUntil(
        [&] {
          Pump();
          return done();
        },
        3000);
    Pump();
    return done();
  }

  COLORREF At(int x, int y) {
    zrw32::test::Image shot;
    EXPECT_TRUE(zrw32::test::Capture(host_.window(), &shot));
    return shot.width > x && shot.height > y ? ToColorRef(shot.At(x, y)) : CLR_INVALID;
  }

  // Input at a point of the plug-in window, to the window under it.
  void Mouse(UINT msg, int x, int y) {
    POINT pt;
    const HWND target = zrw32::test::WindowAt(host_.window(), x, y, &pt);
    zrw32::test::InjectMouse(target, msg, pt.x, pt.y);
    Pump();
  }
  void Click(int x, int y) {
    Mouse(WM_LBUTTONDOWN, x, y);
    Mouse(WM_LBUTTONUP, x, y);
    // Far enough apart that the next click is no double click.
    Advance(1000);
  }
  void DoubleClick(int x, int y) {
    Mouse(WM_LBUTTONDOWN, x, y);
    Mouse(WM_LBUTTONUP, x, y);
    Mouse(WM_LBUTTONDOWN, x, y);
    Mouse(WM_LBUTTONUP, x, y);
    Advance(1000);
  }

  // The page's CliCallBackMsg calls with `code`, as (c, text) pairs.
  std::vector<std::pair<int, std::string>> PageEvents(int code) {
    std::vector<std::pair<int, std::string>> out;
    for (const nphost::PageCall& call : host_.calls())
      if (call.function == "CliCallBackMsg" && call.args.size() == 7 && call.args[2].i == code)
        out.emplace_back(call.args[3].i, call.args[5].s);
    return out;
  }

  // A pane's rectangle in the grid's client coordinates.
  RECT PaneRect(int i) {
    RECT pr, gr;
    GetWindowRect(pane(i).hwnd, &pr);
    GetWindowRect(grid().hwnd, &gr);
    return RECT{pr.left - gr.left, pr.top - gr.top, pr.right - gr.left, pr.bottom - gr.top};
  }
  std::vector<int> VisiblePanes() {
    std::vector<int> out;
    for (int i = 0; i < 16; ++i)
      if (IsWindowVisible(pane(i).hwnd)) out.push_back(i);
    return out;
  }

  nphost::Host host_;
  unsigned gdi_before_ = 0;
};

inline std::vector<int> Range(int first, int count) {
  std::vector<int> v;
  for (int i = 0; i < count; ++i) v.push_back(first + i);
  return v;
}

inline bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace panes_test
