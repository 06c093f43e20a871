// Full screen: the grid becomes a topmost top-level window the size of the
// screen, Escape brings it back into the plug-in window, and every window
// call stays on the browser thread (the host records any other).
#include <dirent.h>

#include "tests/unit/plugin_pane_fixture.h"

namespace {
using namespace panes_test;

size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

class PluginFullScreen : public PluginPanes {
 protected:
  void SetUp() override {
    PluginPanes::SetUp();
    std::thread([] {}).join();  // a sanitizer's own thread starts with the first one
    threads_ = ThreadCount();
  }
  RECT GridRect() {
    RECT r{};
    GetWindowRect(grid().hwnd, &r);
    return r;
  }
  size_t threads_ = 0;
};

TEST_F(PluginFullScreen, EscapeBringsTheGridBack) {
  host_.Eval("plugin.CliSetPicNum(4)");
  host_.Eval("plugin.CliFullScreen()");
  Pump();
  EXPECT_EQ(GetParent(grid().hwnd), 0);
  EXPECT_TRUE(SameRect(GridRect(), RECT{0, 0, 1280, 720}));  // the host's screen
  EXPECT_TRUE(GetWindowLongPtrW(grid().hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_TRUE(IsWindowVisible(grid().hwnd));
  EXPECT_TRUE(SameRect(PaneRect(3), RECT{640, 360, 1280, 720}));
  EXPECT_TRUE(ctrl().full_screen());
  EXPECT_EQ(ThreadCount(), threads_ + 1);
  // Again while in full screen: no second watcher, nothing moves.
  host_.Eval("plugin.CliFullScreen()");
  Pump();
  EXPECT_EQ(ThreadCount(), threads_ + 1);
  EXPECT_TRUE(SameRect(GridRect(), RECT{0, 0, 1280, 720}));

  zrw32::test::InjectKey(0, VK_ESCAPE, true);
  EXPECT_TRUE(PumpReal([&] { return GetParent(grid().hwnd) == host_.window(); }));
  zrw32::test::InjectKey(0, VK_ESCAPE, false);
  EXPECT_FALSE(ctrl().full_screen());
  EXPECT_TRUE(SameRect(GridRect(), RECT{0, 0, 800, 600}));
  EXPECT_FALSE(GetWindowLongPtrW(grid().hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_TRUE(SameRect(PaneRect(3), RECT{400, 300, 800, 600}));
  EXPECT_EQ(At(0, 0), kSelected);
  EXPECT_EQ(ThreadCount(), threads_);  // the watcher was joined
  EXPECT_TRUE(host_.violations().empty()) << host_.violations().front();

  // And once more, after the first watcher ended.
  host_.Eval("plugin.CliFullScreen()");
  Pump();
  EXPECT_EQ(GetParent(grid().hwnd), 0);
  zrw32::test::InjectKey(0, VK_ESCAPE, true);
  EXPECT_TRUE(PumpReal([&] { return !ctrl().full_screen(); }));
  zrw32::test::InjectKey(0, VK_ESCAPE, false);
  EXPECT_EQ(GetParent(grid().hwnd), host_.window());
}

// A resize of the plug-in window while in full screen leaves the grid on the
// screen; leaving puts it at the new client rectangle.
TEST_F(PluginFullScreen, ResizeMeanwhileAppliesOnLeaving) {
  host_.Eval("plugin.CliFullScreen()");
  Pump();
  host_.Resize(640, 480);
  Pump();
  EXPECT_TRUE(SameRect(GridRect(), RECT{0, 0, 1280, 720}));
  zrw32::test::InjectKey(0, VK_ESCAPE, true);
  EXPECT_TRUE(PumpReal([&] { return !ctrl().full_screen(); }));
  zrw32::test::InjectKey(0, VK_ESCAPE, false);
  EXPECT_TRUE(SameRect(GridRect(), RECT{0, 0, 640, 480}));
}

// Shutting the plug-in down in full screen stops the watcher and destroys the
// grid and the playback pane with their timers (TearDown counts what is left).
TEST_F(PluginFullScreen, ShutDownInFullScreen) {
  host_.Eval("plugin.CliFullScreen()");
  grid().PostToPane(2, 5);
  Pump();
  ASSERT_TRUE(ctrl().full_screen());
  ASSERT_GT(zrw32::test::LiveTimers(), 0u);
  host_.Unload();
  EXPECT_FALSE(ctrl().full_screen());
  EXPECT_EQ(ThreadCount(), threads_);
  EXPECT_EQ(grid().hwnd, 0);
  EXPECT_EQ(ctrl().record_wnd().hwnd, 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(grid().panes[i], nullptr) << i;
}

}  // namespace
