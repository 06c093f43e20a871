// The library opens and closes its X connections one at a time. Opening a
// connection runs through state Xlib and libXau share across the process,
// which is safe for several threads only once the application has called
// XInitThreads, and the library does not require that; yet plays start on
// the application's threads while other plays open and close their
// renderers' connections on the library's threads.
//
// The test stands in front of Xlib's XOpenDisplay and XCloseDisplay and
// XCB's xcb_connect and xcb_disconnect (the program's own definitions take
// the library's calls) and counts the calls in progress at once while plays
// start and stop on several threads.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "include/ZROnvif.h"
#include "tests/support/needs.h"
#include "tests/support/window_play.h"
#include "tests/support/x_test_window.h"

// After the rest: X's macros clash with their names.
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace {

std::atomic<int> g_in_progress{0};
std::atomic<int> g_most_at_once{0};
std::atomic<int> g_calls{0};
thread_local int t_depth = 0;  // Xlib opens through XCB: the outermost call counts

// One open or close; it lasts a little longer than Xlib's own, so that two
// of them overlap whenever nothing keeps them apart.
class InCall {
public:
  InCall() {
    if (t_depth++ > 0) return;
    ++g_calls;
    const int now = ++g_in_progress;
    int most = g_most_at_once.load();
    while (now > most && !g_most_at_once.compare_exchange_weak(most, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the overlap under test
  }
  ~InCall() {
    if (--t_depth == 0) --g_in_progress;
  }
};

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" Display* XOpenDisplay(const char* name) {
  static const auto real = Real<Display* (*)(const char*)>("XOpenDisplay");
  const InCall call;
  return real(name);
}

extern "C" int XCloseDisplay(Display* dpy) {
  static const auto real = Real<int (*)(Display*)>("XCloseDisplay");
  const InCall call;
  return real(dpy);
}

extern "C" xcb_connection_t* xcb_connect(const char* name, int* screen) {
  static const auto real = Real<xcb_connection_t* (*)(const char*, int*)>("xcb_connect");
  const InCall call;
  return real(name, screen);
}

extern "C" void xcb_disconnect(xcb_connection_t* c) {
  static const auto real = Real<void (*)(xcb_connection_t*)>("xcb_disconnect");
  const InCall call;
  real(c);
}

namespace {

constexpr int kPlays = 4;
constexpr int kRounds = 2;

// Runs fn(i) for every play at once, one thread each.
template <typename F>
void OnEveryPlayAtOnce(F fn) {
  std::vector<std::thread> threads;
  for (int i = 0; i < kPlays; ++i) threads.emplace_back(fn, i);
  for (std::thread& t : threads) t.join();
}

TEST(PlayerXConnections, PlaysStartedAndStoppedOnSeveralThreadsOpenTheirConnectionsOneAtATime) {
  ZR_SKIP_MISSING_IF(!std::getenv("DISPLAY")) << "no X display ($DISPLAY unset)";
  ZR_SKIP_MISSING_IF(!zrtest::HaveSimRtsp()) << "needs /usr/bin/python3 with gi (GstRtspServer)";
  std::vector<std::unique_ptr<zrtest::XTestWindow>> windows;
  for (int i = 0; i < kPlays; ++i) {
    windows.push_back(std::make_unique<zrtest::XTestWindow>(160, 120, 0x203040, zrtest::XTestWindow::Visual::kGl));
    ZR_SKIP_MISSING_IF(!windows.back()->ok()) << "no GLX window on $DISPLAY";
  }
  zrtest::WindowPlay play;
  ASSERT_TRUE(play.ok());
  const int calls_before = g_calls;
  for (int round = 0; round < kRounds; ++round) {
    ZRHandle plays[kPlays] = {};
    OnEveryPlayAtOnce([&](int i) { plays[i] = play.Start(windows[i]->id()); });
    OnEveryPlayAtOnce([&](int i) { ZRCliStopPlay(plays[i]); });
  }
  EXPECT_GE(g_calls - calls_before, kPlays * kRounds) << "the plays opened no X connection";
  EXPECT_EQ(g_most_at_once, 1) << "X connections opened or closed on two threads at once";
}

}  // namespace
