// Memory over many library lifetimes: each cycle starts the library, plays
// into a window of its own (through OpenGL, on an Xvfb of the run's own)
// every third cycle, and ends the library (ZR_CYCLES sets the count, 300 by
// default). It reports resident memory, the heap malloc holds and the part
// of it in use after 30 cycles, after 100 and at the end, and the growth per
// cycle from the 30th on, which levels off at zero: a thread, arena, cache
// or context kept for every cycle would show as growth there. A play that
// does not open its renderer in time ends the run in error, and so does a
// run of 300 cycles or more whose resident memory grew by more than 30 MB
// after the 30th.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "include/ZROnvif.h"
#include "tests/support/handle_events.h"
#include "tests/support/own_xvfb.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/test_env.h"

// After the rest: X's macros clash with their names.
#include <X11/Xlib.h>

namespace {

constexpr int kAnswerWaitMs = 15000;
constexpr int kPlayEvery = 3;
constexpr int kSamples[] = {30, 100};
constexpr int kJudgedFrom = 300;  // cycles
constexpr long kMostGrowthKb = 30 * 1024;

int Cycles() {
  const char* text = std::getenv("ZR_CYCLES");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 300;
}

struct Memory {
  long rss_kb;
  long heap_held_kb;    // taken from the system by malloc (arenas and lone mappings)
  long heap_in_use_kb;  // of which handed out
};

Memory Now() {
  const struct mallinfo2 info = mallinfo2();
  return {zrtest::ProcessRssKb(), static_cast<long>((info.arena + info.hblkhd) / 1024),
          static_cast<long>((info.uordblks + info.hblkhd) / 1024)};
}

// An X window of its own to play into, on the run's display.
class Window {
public:
  Window() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) return;
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 320, 240, 0, 0, 0);
    XMapWindow(dpy_, window_);
    XSync(dpy_, False);
  }
  ~Window() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  intptr_t handle() const { return static_cast<intptr_t>(window_); }

private:
  Display* dpy_;
  ::Window window_ = 0;
};

void BM_InitUnInitCyclesMemory(benchmark::State& state) {
  zrtest::OwnXvfb xvfb({});  // $DISPLAY names it while it lives
  if (!xvfb.ok()) return state.SkipWithError("no Xvfb");
  zrtest::SimRtsp* camera = zrtest::SharedSimRtsp({"--test-size", "320x240"});
  if (!camera) return state.SkipWithError("no simulated RTSP camera (python3 with GstRtspServer)");
  const std::string url = camera->url("/h264-pcmu");
  const Window window;
  zrtest::HandleEvents events;
  const int cycles = Cycles();
  for (auto _ : state) {
    const Memory start = Now();
    Memory at[2] = {};
    int failed_at = 0;
    for (int i = 1; i <= cycles && !failed_at; ++i) {
      ZRCliInit();
      ZRCliSetCallback(&zrtest::HandleEvents::Callback, &events);
      if (i % kPlayEvery == 1) {
        events.Clear();
        const ZRHandle play = ZRCliStartPlayUrl(url.c_str(), "", "", "", window.handle());
        if (!play || events.Wait(play, ZR_EV_RENDER_OPENED, kAnswerWaitMs) != 0) failed_at = i;
        ZRCliStopPlay(play);
      }
      ZRCliSetCallback(nullptr, nullptr);
      ZRCliUnInit();
      for (int s = 0; s < 2; ++s)
        if (i == kSamples[s]) at[s] = Now();
    }
    const Memory end = Now();
    state.counters["cycles"] = cycles;
    state.counters["rss_kb_start"] = start.rss_kb;
    state.counters["rss_kb_at_30"] = at[0].rss_kb;
    state.counters["rss_kb_at_100"] = at[1].rss_kb;
    state.counters["rss_kb_end"] = end.rss_kb;
    state.counters["heap_held_kb_at_30"] = at[0].heap_held_kb;
    state.counters["heap_held_kb_end"] = end.heap_held_kb;
    state.counters["heap_in_use_kb_at_30"] = at[0].heap_in_use_kb;
    state.counters["heap_in_use_kb_end"] = end.heap_in_use_kb;
    if (cycles > kSamples[0])
      state.counters["rss_kb_per_cycle_after_30"] =
          static_cast<double>(end.rss_kb - at[0].rss_kb) / (cycles - kSamples[0]);
    if (failed_at)
      state.SkipWithError(("cycle " + std::to_string(failed_at) + ": no renderer opened").c_str());
    else if (cycles >= kJudgedFrom && end.rss_kb - at[0].rss_kb > kMostGrowthKb)
      state.SkipWithError("resident memory grew by more than 30 MB after the 30th cycle");
  }
}
BENCHMARK(BM_InitUnInitCyclesMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
