// A pane's tool bar, its close button drawn from the generated strip, and the
// busy animation, driven through the stand-in browser on the fake clock.
#include <cstdlib>
#include <cstring>

#include "plugin/panes/gdi_image.h"
#include "plugin/panes/skin_button.h"
#include "plugin/panes/window_wnd.h"
#include "tests/unit/plugin_pane_fixture.h"

namespace {
using namespace panes_test;

constexpr COLORREF kBlack = 0;

int Dist(COLORREF a, COLORREF b) {
  return std::max({std::abs(GetRValue(a) - GetRValue(b)), std::abs(GetGValue(a) - GetGValue(b)),
                   std::abs(GetBValue(a) - GetBValue(b))});
}

bool Greyish(COLORREF c) {
  return std::abs(GetRValue(c) - GetGValue(c)) <= 6 && std::abs(GetGValue(c) - GetBValue(c)) <= 6;
}

TEST(PluginCloseStrip, FourFramesAsDescribed) {
  npzr::CGDIImageEx strip;
  ASSERT_EQ(strip.LoadFromResource(3001, u"PNG", npzr::GetModuleInstance()), 1);
  ASSERT_EQ(strip.image->GetWidth(), 80u);
  ASSERT_EQ(strip.image->GetHeight(), 16u);
  Gdiplus::Color face[4], cross[4], corner[4];
  for (int f = 0; f < 4; ++f) {
    ASSERT_EQ(strip.image->GetPixel(f * 20 + 10, 3, &face[f]), Gdiplus::Ok);
    ASSERT_EQ(strip.image->GetPixel(f * 20 + 10, 8, &cross[f]), Gdiplus::Ok);
    ASSERT_EQ(strip.image->GetPixel(f * 20, 0, &corner[f]), Gdiplus::Ok);
    EXPECT_EQ(face[f].GetA(), 255) << f;
    EXPECT_EQ(corner[f].GetA(), 0) << f;
    // A dark X at the centre of every frame.
    EXPECT_LT(cross[f].GetR() + cross[f].GetG() + cross[f].GetB(), 3 * 60) << f;
  }
  // Blue for normal, greys for hover, pressed and disabled, all different.
  EXPECT_GT(face[0].GetB(), face[0].GetR() + 60);
  for (int f = 1; f < 4; ++f) {
    EXPECT_TRUE(Greyish(RGB(face[f].GetR(), face[f].GetG(), face[f].GetB()))) << f;
    for (int g = 0; g < f; ++g) EXPECT_NE(face[f].GetValue(), face[g].GetValue()) << f << g;
  }
  // A resource that is not there, or not an image, loads nothing.
  npzr::CGDIImageEx none;
  EXPECT_EQ(none.LoadFromResource(3002, u"PNG", npzr::GetModuleInstance()), 0);
  EXPECT_EQ(none.LoadFromResource(3001, u"BMP", npzr::GetModuleInstance()), 0);
  EXPECT_EQ(none.image, nullptr);
  EXPECT_EQ(none.mem, nullptr);
}

// The button draws its state's frame of the strip over what is below it, the
// normal one at 60 % when dimmed; a disabled button draws the last frame.
TEST(PluginCloseStrip, ButtonDrawsTheFrameOfItsState) {
  npzr::CGDIImageEx strip;
  ASSERT_EQ(strip.LoadFromResource(3001, u"PNG", npzr::GetModuleInstance()), 1);
  struct Case {
    int state, enabled, dim, frame;
    double alpha;
  };
  const Case cases[] = {{0, 1, 1, 0, 0.6}, {0, 1, 0, 0, 1.0}, {1, 1, 1, 1, 1.0},
                        {2, 1, 1, 2, 1.0}, {3, 1, 1, 3, 1.0}, {1, 0, 1, 3, 1.0}};
  for (const Case& c : cases) {
    BITMAPINFO bi{};
    bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 20, -16, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bmp);
    std::memset(bits, 0, 20 * 16 * 4);
    npzr::CSkinDcButton button;
    button.Init(3001, 0, 0x0C98, 205, c.dim, 1);
    EXPECT_EQ(button.frame_width, 20);
    EXPECT_EQ(button.frame_height, 16);
    button.SetRect(0, 0, 20, 16);
    button.state = c.state;
    button.enabled = c.enabled;
    button.Draw(dc);
    int worst = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 20; ++x) {
        Gdiplus::Color s;
        strip.image->GetPixel(c.frame * 20 + x, y, &s);
        const double a = s.GetA() / 255.0 * c.alpha;
        const COLORREF want = RGB(static_cast<BYTE>(s.GetR() * a + 0.5),
                                  static_cast<BYTE>(s.GetG() * a + 0.5),
                                  static_cast<BYTE>(s.GetB() * a + 0.5));
        worst = std::max(worst, Dist(GetPixel(dc, x, y), want));
      }
    EXPECT_LE(worst, 3) << "state " << c.state << " enabled " << c.enabled << " dim " << c.dim;
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
  }
}

class PluginPaneTool : public PluginPanes {};

// Pane 0 of the four-picture grid: its panel spans (1, 1)-(399, 299), the
// tool bar (2, 278)-(398, 298) and the button (381, 279)-(397, 297).
TEST_F(PluginPaneTool, BottomStripShowsTheToolBarUntilThePointerLeaves) {
  const size_t timers = zrw32::test::LiveTimers();
  const HWND tool = pane(0).pannel.tool.hwnd;
  Mouse(WM_MOUSEMOVE, 100, 250);
  EXPECT_FALSE(IsWindowVisible(tool));
  Mouse(WM_MOUSEMOVE, 100, 285);
  ASSERT_TRUE(IsWindowVisible(tool));
  RECT r;
  GetWindowRect(tool, &r);
  EXPECT_TRUE(SameRect(r, RECT{2, 278, 398, 298}));
  struct Probe {
    int x, y;
    COLORREF want;
  };
  const Probe probes[] = {{100, 278, kBlack}, {100, 297, kBlack},      {2, 288, kBlack},
                          {397, 288, kBlack}, {100, 279, kBackground}, {100, 280, kBackground},
                          {100, 287, kBlack}, {100, 295, kBackground}, {100, 296, kBackground}};
  for (const Probe& p : probes) EXPECT_EQ(At(p.x, p.y), p.want) << p.x << "," << p.y;
  // The upper shading darkens downwards.
  EXPECT_LT(GetRValue(At(100, 284)), GetRValue(At(100, 281)));
  // Normal frame, dimmed: blue over the dark bar, fainter than the face.
  const COLORREF normal = At(389, 283);
  EXPECT_GT(GetBValue(normal), GetRValue(normal) + 20);
  Mouse(WM_MOUSEMOVE, 389, 283);
  EXPECT_EQ(pane(0).pannel.tool.button.state, 1);
  const COLORREF hover = At(389, 283);
  EXPECT_TRUE(Greyish(hover)) << std::hex << hover;
  EXPECT_GT(GetGValue(hover), GetGValue(normal));

  // Off the pane altogether: hidden by the 50 ms check, not before.
  Mouse(WM_MOUSEMOVE, 600, 100);
  Advance(49);
  EXPECT_TRUE(IsWindowVisible(tool));
  Advance(1);
  EXPECT_FALSE(IsWindowVisible(tool));
  EXPECT_EQ(pane(0).pannel.hover_timer, -1);
  EXPECT_EQ(zrw32::test::LiveTimers(), timers);
  EXPECT_EQ(At(100, 288), kBackground);
}

// Pane 5 of the sixteen-picture grid: the button is at (381, 279)-(397, 297).
TEST_F(PluginPaneTool, CloseButtonTellsThePageOnThePress) {
  host_.Eval("plugin.CliSetPicNum(16)");
  Pump();
  Mouse(WM_MOUSEMOVE, 300, 288);
  Mouse(WM_MOUSEMOVE, 389, 288);
  npzr::CSkinDcButton& button = pane(5).pannel.tool.button;
  EXPECT_EQ(button.state, 1);
  Mouse(WM_LBUTTONDOWN, 389, 288);
  EXPECT_EQ(button.state, 2);
  Advance(10);  // the page hears with the next delivery
  const auto closed = PageEvents(0x12100);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].first, 5);
  EXPECT_EQ(closed[0].second, "");
  EXPECT_TRUE(PageEvents(0x12300).empty());
  EXPECT_EQ(host_.Eval("plugin.CliGetCurrPicIndex()"), "5");
  EXPECT_EQ(At(200, 150), kSelected);
  // Released off the button: nothing more; the next move makes it normal.
  Mouse(WM_LBUTTONUP, 250, 288);
  EXPECT_EQ(button.pressed, 0);
  Mouse(WM_MOUSEMOVE, 250, 288);
  EXPECT_EQ(button.state, 0);
  EXPECT_EQ(PageEvents(0x12100).size(), 1u);
}

// Pane 0's spinner: 80 x 80 at (160, 110); spokes from radius 26 in to 17.3,
// 5 wide, the first at the current angle with alpha 241, each next one 14 less.
TEST_F(PluginPaneTool, BusyAnimationTurnsAndStops) {
  const size_t timers = zrw32::test::LiveTimers();
  npzr::CVideoFlash& flash = pane(0).pannel.flash;
  EXPECT_FALSE(IsWindowVisible(flash.hwnd));
  grid().PostToPane(0, 5);
  Pump();
  ASSERT_TRUE(IsWindowVisible(flash.hwnd));
  RECT r;
  GetWindowRect(flash.hwnd, &r);
  EXPECT_TRUE(SameRect(r, RECT{160, 110, 240, 190}));
  const COLORREF back = RGB(0x40, 0x44, 0x49);
  auto spoke = [&](int alpha) {
    return RGB(static_cast<BYTE>((0x32 * alpha + 0x40 * (255 - alpha)) / 255),
               static_cast<BYTE>((0xCD * alpha + 0x44 * (255 - alpha)) / 255),
               static_cast<BYTE>((0x32 * alpha + 0x49 * (255 - alpha)) / 255));
  };
  EXPECT_EQ(At(200, 150), back);                    // the centre
  EXPECT_LE(Dist(At(222, 150), spoke(241)), 3);     // 0 degrees: the first spoke
  EXPECT_LE(Dist(At(200, 172), spoke(199)), 3);     // 90 degrees: the fourth spoke (k 3)
  EXPECT_LE(Dist(At(178, 150), spoke(157)), 3);     // 180 degrees: k 6
  EXPECT_EQ(At(230, 150), back);                    // beyond the outer end
  Advance(60);
  EXPECT_EQ(flash.angle, 30);
  EXPECT_LE(Dist(At(222, 150), spoke(87)), 3);      // 0 degrees is now the last spoke
  EXPECT_LE(Dist(At(218, 160), spoke(241)), 3);     // 30 degrees leads
  for (int tick = 2; tick <= 12; ++tick) Advance(60);
  EXPECT_EQ(flash.angle, 360);
  EXPECT_LE(Dist(At(222, 150), spoke(241)), 3);
  Advance(60);
  EXPECT_EQ(flash.angle, 0);
  grid().PostToPane(0, 0);
  Pump();
  EXPECT_FALSE(IsWindowVisible(flash.hwnd));
  EXPECT_EQ(flash.timer, -1);
  EXPECT_EQ(zrw32::test::LiveTimers(), timers);
  EXPECT_EQ(At(222, 150), kBackground);
}

TEST_F(PluginPaneTool, PaneIndexesOutsideTheGridNameNoPane) {
  for (int i : {-1, 16, 63, 64}) {
    grid().PostToPane(i, 5);
    EXPECT_EQ(grid().GetPaneVideoHwnd(i), 0) << i;
  }
  Pump();
  for (int i = 0; i < 16; ++i) {
    EXPECT_FALSE(IsWindowVisible(pane(i).pannel.flash.hwnd)) << i;
    EXPECT_EQ(grid().GetPaneVideoHwnd(i), pane(i).pannel.hwnd) << i;
  }
}

}  // namespace
