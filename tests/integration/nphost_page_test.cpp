// The plug-in's windows as a page drives them through the stand-in browser:
// the playback page, a tap of Escape in full screen, the pane tool bar's
// close button and a screenshot of the full-screen grid.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "platform/w32lite/test_api.h"
#include "tests/support/temp_dir.h"
#include "tools/nphost/host.h"

namespace {

const char kMime[] = "application/npZROnvif-plugin";
constexpr uint32_t kPaneBackground = 0x404549;  // the panes' fill, as 0x00RRGGBB

class NphostPage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_.Load(ZR_PLUGIN_FILE, kMime, &error)) << error;
    ASSERT_TRUE(host_.Open({}, 640, 480, &error)) << error;
  }
  void TearDown() override {
    host_.Unload();
    EXPECT_TRUE(host_.violations().empty()) << host_.violations().front();
    EXPECT_EQ(zrw32::test::LiveWindows(), 0u);
  }
  void Run(const std::string& script) {
    std::string error;
    ASSERT_TRUE(host_.Run(script, &error)) << error;
  }
  // The child of the browser window under a point of its client area.
  HWND ChildAt(int x, int y) {
    HWND w = zrw32::test::WindowAt(host_.window(), x, y, nullptr);
    while (w && GetParent(w) != host_.window()) w = GetParent(w);
    return w;
  }
  bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 250 && !done(); ++i) host_.Pump(20);
    return done();
  }

  nphost::Host host_;
};

// The playback pane covers the plug-in window as soon as the page shows it,
// with no resize from the browser.
TEST_F(NphostPage, ThePlaybackPageFillsThePluginWindow) {
  Run("plugin.CliChangePageTo(1);");
  const HWND record = ChildAt(320, 240);
  ASSERT_TRUE(record);
  RECT r{};
  GetWindowRect(record, &r);
  EXPECT_EQ(r.right - r.left, 640);
  EXPECT_EQ(r.bottom - r.top, 480);
  zrw32::test::Image shot;
  EXPECT_TRUE(PumpUntil([&] {
    return zrw32::test::Capture(host_.window(), &shot) && shot.At(630, 470) == kPaneBackground &&
           shot.At(420, 20) == kPaneBackground && shot.At(20, 420) == kPaneBackground;
  })) << "the playback pane does not reach the window's corners: " << std::hex
      << shot.At(630, 470) << " " << shot.At(420, 20) << " " << shot.At(20, 420) << " "
      << shot.At(200, 200);
}

// A tap of Escape (down and up between two polls of the watcher) leaves full
// screen and gives the grid back to the plug-in window.
TEST_F(NphostPage, ATapOfEscapeLeavesFullScreen) {
  const HWND grid = ChildAt(10, 10);
  ASSERT_TRUE(grid);
  Run("plugin.CliFullScreen();");
  ASSERT_EQ(GetParent(grid), 0);
  Run("host.key(27);");
  EXPECT_TRUE(PumpUntil([&] { return GetParent(grid) == host_.window(); }))
      << "the tap of Escape was lost";
  RECT r{};
  GetWindowRect(grid, &r);
  EXPECT_EQ(r.right - r.left, 640);
  EXPECT_EQ(r.bottom - r.top, 480);
}

// The pointer over a pane's bottom strip shows its tool bar; a click on the
// bar's close button reaches the page as 0x12100 with the pane's index.
TEST_F(NphostPage, ThePaneCloseButtonReachesThePage) {
  Run("plugin.CliSetPicNum(4);");
  POINT in_panel{};
  const HWND panel = zrw32::test::WindowAt(host_.window(), 480, 120, &in_panel);
  ASSERT_NE(panel, host_.window());
  RECT pr{};
  GetClientRect(panel, &pr);
  // The panel's origin in the browser window, then its close button's middle.
  const int ox = 480 - in_panel.x, oy = 120 - in_panel.y;
  const int x = ox + pr.right - 10, y = oy + pr.bottom - 11;
  Run("var seen = [];"
      "function CliCallBackMsg(a, b, code, c, d, text, len) {"
      "  if (code == 0x12100 || code == 0x12300) seen.push(code + ':' + c);"
      "}"
      "host.move(" + std::to_string(x) + ", " + std::to_string(y) + ");");
  ASSERT_TRUE(PumpUntil([&] { return zrw32::test::WindowAt(host_.window(), x, y, nullptr) != panel; }))
      << "the tool bar did not show under the pointer";
  Run("host.click(" + std::to_string(x) + ", " + std::to_string(y) + ");");
  EXPECT_TRUE(PumpUntil([&] { return host_.Eval("seen.join()") != ""; }));
  EXPECT_EQ(host_.Eval("seen.join()"), std::to_string(0x12100) + ":1");
  EXPECT_EQ(host_.Eval("plugin.CliGetCurrPicIndex()"), "1");
}

// The full-screen grid is captured at the screen's size.
TEST_F(NphostPage, AScreenshotShowsTheFullScreenGrid) {
  zrtest::TempDir dir("nphost_page");
  ASSERT_TRUE(dir.ok());
  host_.png_dir = dir.path();
  zrw32::test::SetScreenSize(1024, 768);
  Run("var before = host.screenshotFullScreen('none');"
      "plugin.CliSetPicNum(9); plugin.CliFullScreen();"
      "var shot = host.screenshotFullScreen('full');");
  zrw32::test::SetScreenSize(1920, 1200);
  EXPECT_EQ(host_.Eval("before"), "false");
  EXPECT_EQ(host_.Eval("shot"), "true");
  std::ifstream png(dir.path() + "/full.png", std::ios::binary);
  ASSERT_TRUE(png);
  unsigned char head[24] = {};
  png.read(reinterpret_cast<char*>(head), sizeof head);
  auto be32 = [&](int at) {
    return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3];
  };
  EXPECT_EQ(be32(16), 1024);
  EXPECT_EQ(be32(20), 768);
  Run("host.key(27);");
  EXPECT_TRUE(PumpUntil([&] { return !zrw32::test::TopmostWindow(); }));
}

}  // namespace
