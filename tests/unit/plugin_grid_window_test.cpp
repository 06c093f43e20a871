// The pane grid inside the plug-in window: borders, selection by click, the
// layouts of every count, paging, double-click full view, resizing and the
// page switch, driven from a page and read back from screenshots.
#include "tests/unit/plugin_pane_fixture.h"

namespace {
using namespace panes_test;

// Fixture for the pane tests. The tests below start from the fixture's state: an 800 x 600 area
// holding four panes, with pane 0 selected. Script sends a page expression through the host and
// returns the reply as text, so the plug-in's answers are compared as strings such as "4".
class PluginGrid : public PluginPanes {
 protected:
  std::string Script(const std::string& s) { return host_.Eval(s); }
};

// With four panes each cell is 400 x 300. Each pane draws a one-pixel border around a background
// interior: kSelected for the selected pane, kNotSelected for the others.
TEST_F(PluginGrid, FourPicturesWithExactBorders) {
  struct Probe {
    int x, y;
    COLORREF want;
  };
  // These points sit on pane 0's outer pixels: (0,0), (0,299), (399,150) and the top and bottom
  // edge midpoints. (1,1) and (398,298) are one pixel inside, so they read background; this pins
  // the border width to one pixel. (400,0), (799,150), (600,300), (400,599) and (799,599) lie on
  // the borders of the other panes.
  const Probe probes[] = {
      {0, 0, kSelected},       {0, 299, kSelected},      {399, 150, kSelected},
      {200, 0, kSelected},     {200, 299, kSelected},    {200, 150, kBackground},
      {1, 1, kBackground},     {400, 0, kNotSelected},   {799, 150, kNotSelected},
      {600, 300, kNotSelected}, {400, 599, kNotSelected}, {799, 599, kNotSelected},
      {600, 450, kBackground},  {398, 298, kBackground},
  };
  for (const Probe& p : probes)
    EXPECT_EQ(At(p.x, p.y), p.want) << std::hex << p.x << "," << std::dec << p.y;
  EXPECT_EQ(VisiblePanes(), Range(0, 4));
  EXPECT_EQ(Script("plugin.CliGetPicNum()"), "4");
  EXPECT_EQ(Script("plugin.CliGetCurrPicIndex()"), "0");
}

TEST_F(PluginGrid, ClickOnAPaneMovesTheBorderAndTellsThePage) {
  // (600,450) falls in the bottom-right 400 x 300 cell, which is pane 3. Its border turns
  // kSelected and pane 0's turns kNotSelected.
  Click(600, 450);
  EXPECT_EQ(At(400, 300), kSelected);
  EXPECT_EQ(At(799, 599), kSelected);
  EXPECT_EQ(At(0, 0), kNotSelected);
  EXPECT_EQ(At(399, 150), kNotSelected);
  // The click must raise exactly one page event with code 0x12300. That event carries the clicked
  // index 3 as its number and an empty text.
  const auto events = PageEvents(0x12300);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, 3);
  EXPECT_EQ(events[0].second, "");
  EXPECT_EQ(Script("plugin.CliGetCurrPicIndex()"), "3");
}

// Pane 0 selected, on an 800 x 600 grid: the panes shown and where.
TEST_F(PluginGrid, EveryCountShowsItsPanesInItsCells) {
  // Each case gives a picture count, the panes expected to be visible, and one pane with the
  // rectangle it should fill.
  struct Case {
    int n;
    std::vector<int> visible;
    int pane;
    RECT rect;
  };
  // The rectangles show cells sized by integer division. Three columns give 800 / 3 = 266 and 600
  // / 3 = 200. So pane 0 of six or nine spans two by two cells to (532,400), and the last column
  // ends at 798, not 800. Four columns give 200 x 150 cells. Pane 0 of eight then spans three by
  // three to (600,450), and pane 12 of thirteen takes the central block (200,150)-(600,450).
  const Case cases[] = {
      {1, {0}, 0, {0, 0, 800, 600}},
      {6, Range(0, 6), 0, {0, 0, 532, 400}},
      {6, Range(0, 6), 5, {532, 400, 798, 600}},
      {8, Range(0, 8), 0, {0, 0, 600, 450}},
      {8, Range(0, 8), 7, {600, 450, 800, 600}},
      {9, Range(0, 9), 8, {532, 400, 798, 600}},
      {10, Range(0, 10), 1, {400, 0, 800, 300}},
      {13, Range(0, 13), 12, {200, 150, 600, 450}},
      {13, Range(0, 13), 6, {600, 150, 800, 300}},
      {16, Range(0, 16), 15, {600, 450, 800, 600}},
      {4, Range(0, 4), 3, {400, 300, 800, 600}},
  };
  for (const Case& c : cases) {
    // Setting a count that has a layout answers "0". Pump lets the resulting window messages run
    // before the layout is read back.
    EXPECT_EQ(Script("plugin.CliSetPicNum(" + std::to_string(c.n) + ")"), "0");
    Pump();
    EXPECT_EQ(Script("plugin.CliGetPicNum()"), std::to_string(c.n));
    EXPECT_EQ(VisiblePanes(), c.visible) << c.n;
    const RECT r = PaneRect(c.pane);
    EXPECT_TRUE(SameRect(r, c.rect)) << c.n << " pane " << c.pane << ": " << r.left << ","
                                     << r.top << "," << r.right << "," << r.bottom;
  }
  // A count without a layout leaves the grid as it is; the page still gets 0.
  for (int n : {0, 5, 12, 17, 25, -3}) {
    EXPECT_EQ(Script("plugin.CliSetPicNum(" + std::to_string(n) + ")"), "0");
    // The count reads 4 here because the last case above set the grid back to four panes.
    EXPECT_EQ(Script("plugin.CliGetPicNum()"), "4") << n;
    EXPECT_EQ(VisiblePanes(), Range(0, 4)) << n;
  }
}

TEST_F(PluginGrid, SixPicturesWithPane13ShowTheLastPage) {
  Script("plugin.CliSetPicNum(16)");
  Click(300, 525);  // pane 13 in the 16-picture grid
  ASSERT_EQ(Script("plugin.CliGetCurrPicIndex()"), "13");
  Script("plugin.CliSetPicNum(6)");
  Pump();
  // This shows six per page out of sixteen, with pane 13 selected. The page shown ends at the last
  // picture, so its first pane is 16 - 6 = 10. Pane 13 is therefore fourth on the page and takes
  // the first bottom cell, (0,400)-(266,600).
  EXPECT_EQ(VisiblePanes(), Range(10, 6));
  EXPECT_TRUE(SameRect(PaneRect(10), RECT{0, 0, 532, 400}));
  EXPECT_TRUE(SameRect(PaneRect(13), RECT{0, 400, 266, 600}));
  EXPECT_EQ(At(0, 400), kSelected);  // pane 13's border
}

TEST_F(PluginGrid, DoubleClickShowsThePaneAloneAndBack) {
  Script("plugin.CliSetPicNum(16)");
  // (100,525) lies in column 0, row 3 of the 200 x 150 cells, which is pane 12.
  Click(100, 525);  // pane 12
  Script("plugin.CliSetPicNum(9)");
  Pump();
  // This is nine per page out of sixteen. The page ends at the last picture, so it starts at 16 -
  // 9 = 7. Pane 12 is its sixth cell: row 1, column 2 of the 266 x 200 cells, which is
  // (532,200)-(798,400), and (665,300) hits it.
  ASSERT_EQ(VisiblePanes(), Range(7, 9));
  DoubleClick(665, 300);  // pane 12, the sixth cell of page 1
  EXPECT_EQ(VisiblePanes(), std::vector<int>{12});
  EXPECT_TRUE(SameRect(PaneRect(12), RECT{0, 0, 800, 600}));
  // While one pane fills the area, the reported picture count is 1.
  EXPECT_EQ(Script("plugin.CliGetPicNum()"), "1");
  EXPECT_EQ(At(799, 599), kSelected);
  // A second double-click inside the full view restores the nine-pane layout. Pane 12 returns to
  // its cell, and the grid stays on page 1.
  DoubleClick(400, 300);
  EXPECT_EQ(Script("plugin.CliGetPicNum()"), "9");
  EXPECT_EQ(VisiblePanes(), Range(7, 9));
  EXPECT_TRUE(SameRect(PaneRect(12), RECT{532, 200, 798, 400}));
  EXPECT_EQ(grid().page, 1);
}

// With double-click disabled, the same gesture only selects pane 2 (the bottom-left cell) and
// keeps the four-pane layout. Re-enabling it makes the identical gesture show pane 2 alone.
TEST_F(PluginGrid, DoubleClickDisabledOnlySelects) {
  EXPECT_EQ(Script("plugin.CliEnableViewDoubleClick(0)"), "0");
  DoubleClick(200, 450);  // pane 2
  EXPECT_EQ(Script("plugin.CliGetCurrPicIndex()"), "2");
  EXPECT_EQ(Script("plugin.CliGetPicNum()"), "4");
  EXPECT_EQ(VisiblePanes(), Range(0, 4));
  Script("plugin.CliEnableViewDoubleClick(1)");
  DoubleClick(200, 450);
  EXPECT_EQ(VisiblePanes(), std::vector<int>{2});
}

TEST_F(PluginGrid, ResizingRedividesTheArea) {
  // An odd width splits as 1001 / 2 = 500 per column. The panes therefore cover x 0 to 999, and
  // column 1000 stays background.
  host_.Resize(1001, 600);
  Pump();
  EXPECT_TRUE(SameRect(PaneRect(0), RECT{0, 0, 500, 300}));
  EXPECT_TRUE(SameRect(PaneRect(1), RECT{500, 0, 1000, 300}));
  EXPECT_EQ(At(999, 10), kNotSelected);
  EXPECT_EQ(At(1000, 10), kBackground);  // the uncovered last column
  // At 640 x 480 the cells become 320 x 240. Both the grid and the playback window take the whole
  // new area.
  host_.Resize(640, 480);
  Pump();
  RECT g;
  GetWindowRect(grid().hwnd, &g);
  EXPECT_TRUE(SameRect(g, RECT{0, 0, 640, 480}));
  EXPECT_TRUE(SameRect(PaneRect(3), RECT{320, 240, 640, 480}));
  RECT rec;
  GetWindowRect(ctrl().record_wnd().hwnd, &rec);
  EXPECT_TRUE(SameRect(rec, RECT{0, 0, 640, 480}));
  EXPECT_EQ(At(320, 240), kNotSelected);
}

TEST_F(PluginGrid, PageSwitchShowsTheGridOrThePlaybackPane) {
  const HWND grid_wnd = grid().hwnd, record = ctrl().record_wnd().hwnd;
  EXPECT_TRUE(IsWindowVisible(grid_wnd));
  EXPECT_FALSE(IsWindowVisible(record));
  RECT rec;
  GetWindowRect(record, &rec);
  EXPECT_TRUE(SameRect(rec, RECT{0, 0, 800, 600}));  // the plug-in window's client area
  struct Case {
    int page;
    bool grid, record;
  };
  // Only pages 0 and 1 change which window is shown. Pages 2 and -1 leave whichever window was
  // visible, as the two cases for page 2 show. current_page still records every value, negatives
  // included.
  const Case cases[] = {{1, false, true}, {2, false, true}, {0, true, false},
                        {2, true, false}, {-1, true, false}, {1, false, true}};
  for (const Case& c : cases) {
    Script("plugin.CliChangePageTo(" + std::to_string(c.page) + ")");
    Pump();
    EXPECT_EQ(IsWindowVisible(grid_wnd) != FALSE, c.grid) << c.page;
    EXPECT_EQ(IsWindowVisible(record) != FALSE, c.record) << c.page;
    EXPECT_EQ(ctrl().current_page(), c.page);
  }
  // The playback pane shows its own border (index 0, not selected).
  EXPECT_EQ(At(0, 0), kNotSelected);
}

// Messages at 0x2000 and above that reach the probe window, each with its wParam, in arrival
// order.
std::vector<std::pair<UINT, WPARAM>> g_reflected;

// Records the reflected messages, then hands every message to the default procedure.
LRESULT ProbeProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg >= 0x2000) g_reflected.emplace_back(msg, wp);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Notifications and control colours are reflected to the control that sent
// them; a few messages are answered without the default procedure.
TEST_F(PluginGrid, CommonMessagesOfEveryPaneWindow) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = ProbeProc;
  wc.lpszClassName = u"reflect-probe";
  ASSERT_TRUE(RegisterClassExW(&wc));
  const HWND probe = CreateWindowExW(0, u"reflect-probe", u"", 0, 0, 0, 10, 10, 0, 0, nullptr,
                                     nullptr);
  ASSERT_NE(probe, 0);
  // The WM_NOTIFY cases find the sender through hwndFrom in this header; idFrom 1 and code 2 are
  // arbitrary.
  NMHDR header{probe, 1, 2};
  struct Case {
    UINT msg;
    LPARAM lp;
    LRESULT result;
    UINT reflected;  // 0: none
  };
  // Each reflected code is the original message plus 0x2000. A message whose lParam names no
  // control is still answered, but nothing is reflected. Each case fixes the return value,
  // including the 1 from WM_ERASEBKGND, WM_SETCURSOR and WM_MOUSEHOVER and the 0 from
  // WM_PRINTCLIENT.
  const Case cases[] = {
      {WM_NOTIFY, reinterpret_cast<LPARAM>(&header), 1, 0x204E},
      {WM_NOTIFY, 0, 1, 0},
      {WM_COMMAND, static_cast<LPARAM>(probe), 1, 0x2111},
      {WM_COMMAND, 0, 0, 0},
      {WM_CTLCOLOREDIT, static_cast<LPARAM>(probe), 1, 0x2133},
      {WM_CTLCOLORSTATIC, static_cast<LPARAM>(probe), 1, 0x2138},
      {WM_CTLCOLORSTATIC, 0, 0, 0},
      {WM_ERASEBKGND, 0, 1, 0},
      {WM_SETCURSOR, 0, 1, 0},
      {WM_MOUSEHOVER, 0, 1, 0},
      {WM_PRINTCLIENT, 0, 0, 0},
  };
  // The grid, a pane, the pane's pannel and its tool window must all answer this table the same
  // way.
  const HWND windows[] = {grid().hwnd, pane(1).hwnd, pane(1).pannel.hwnd,
                          pane(1).pannel.tool.hwnd};
  for (HWND w : windows) {
    for (const Case& c : cases) {
      g_reflected.clear();
      // wParam 7 is passed through so the check below can confirm it reaches the control
      // unchanged.
      EXPECT_EQ(SendMessageW(w, c.msg, 7, c.lp), c.result) << std::hex << c.msg;
      if (c.reflected) {
        ASSERT_EQ(g_reflected.size(), 1u) << std::hex << c.msg;
        EXPECT_EQ(g_reflected[0].first, c.reflected);
        EXPECT_EQ(g_reflected[0].second, 7u);
      } else {
        EXPECT_TRUE(g_reflected.empty()) << std::hex << c.msg;
      }
    }
  }
  DestroyWindow(probe);
  UnregisterClassW(u"reflect-probe", nullptr);
}

}  // namespace
