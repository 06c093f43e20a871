// Lifecycle cycles through the exports, a thousand times each (ZR_CYCLES
// sets another count): a play started and stopped; the library started, a
// play connected and the library ended with it still running; a device
// created, answered and released. Each run reports the process's descriptors
// and threads before and after (they must be back where they started) and
// its resident memory and the heap it holds after the first hundred cycles
// and after the last (flat: what the cycles leave behind would show as
// growth; resident growth without heap growth is the allocator's). A run that
// leaves descriptors or threads behind, or misses an answer, ends in error.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "include/ZROnvif.h"
#include "tests/support/device_simcam.h"
#include "tests/support/handle_events.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/test_env.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kGetServices = 1001;
constexpr int kRssSampleAt = 100;
constexpr int kAnswerWaitMs = 15000;
constexpr int kSettleMs = 5000;

int Cycles() {
  const char* text = std::getenv("ZR_CYCLES");
  int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 1000;
}

struct Usage {
  int fds;
  int threads;
  long rss_kb;
  long heap_kb;  // held from malloc
};

// Held from malloc: the arenas' blocks in use and the blocks mapped alone.
long HeapKb() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

Usage Now() {
  return {zrtest::ProcessFdCount(), zrtest::ProcessThreadCount(), zrtest::ProcessRssKb(),
          HeapKb()};
}

// Threads that were told to end may take a moment to go: wait (bounded) until
// descriptors and threads are back at the start's counts.
Usage Settled(const Usage& start) {
  const auto end = Clock::now() + std::chrono::milliseconds(kSettleMs);
  Usage now = Now();
  while ((now.fds > start.fds || now.threads > start.threads) && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now = Now();
  }
  return now;
}

// Runs `cycle` (false: it failed) the configured number of times and reports.
template <typename Cycle>
void RunCycles(benchmark::State& state, const Usage& start, Cycle cycle) {
  const int cycles = Cycles();
  Usage at_sample{};
  int failed_at = 0;
  const auto began = Clock::now();
  for (int i = 1; i <= cycles && !failed_at; ++i) {
    if (!cycle()) failed_at = i;
    if (i == kRssSampleAt) at_sample = Settled(start);
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
  const Usage end = Settled(start);
  state.counters["cycles"] = cycles;
  state.counters["ms_per_cycle"] = ms / cycles;
  state.counters["fds_start"] = start.fds;
  state.counters["fds_end"] = end.fds;
  state.counters["threads_start"] = start.threads;
  state.counters["threads_end"] = end.threads;
  state.counters["rss_kb_start"] = start.rss_kb;
  state.counters["rss_kb_at_100"] = at_sample.rss_kb;
  state.counters["rss_kb_end"] = end.rss_kb;
  state.counters["heap_kb_at_100"] = at_sample.heap_kb;
  state.counters["heap_kb_end"] = end.heap_kb;
  if (at_sample.rss_kb) {
    state.counters["rss_kb_growth_after_100"] = end.rss_kb - at_sample.rss_kb;
    state.counters["heap_kb_growth_after_100"] = end.heap_kb - at_sample.heap_kb;
  }
  if (failed_at)
    state.SkipWithError(("cycle " + std::to_string(failed_at) + " got no answer in time").c_str());
  else if (end.fds != start.fds || end.threads != start.threads)
    state.SkipWithError("descriptors or threads left behind");
}

// Starts a play of the camera and waits for its connection result.
bool PlayConnects(zrtest::HandleEvents& events, const std::string& url, ZRHandle* play) {
  events.Clear();
  *play = ZRCliStartPlayUrl(url.c_str(), "", "", "", 0);
  return *play != 0 && events.Wait(*play, CB_RES_STARTPLAY, kAnswerWaitMs) == 0;
}

void BM_PlayStartStop(benchmark::State& state) {
  zrtest::SimRtsp* camera = zrtest::SharedSimRtsp({"--test-size", "320x240"});
  if (!camera) return state.SkipWithError("no simulated RTSP camera (python3 with GstRtspServer)");
  const std::string url = camera->url("/h264-pcmu");
  zrtest::HandleEvents events;
  for (auto _ : state) {
    ZRCliInit();
    ZRCliSetCallback(&zrtest::HandleEvents::Callback, &events);
    ZRHandle play = 0;
    // One play first, so that what lives as long as the library (decoder
    // registration, the event queue) exists before the counts are taken.
    const bool warm = PlayConnects(events, url, &play);
    ZRCliStopPlay(play);
    const Usage start = Settled(Now());
    if (warm) {
      RunCycles(state, start, [&] {
        const bool connected = PlayConnects(events, url, &play);
        ZRCliStopPlay(play);
        return connected;
      });
    } else {
      state.SkipWithError("the first play did not connect");
    }
    ZRCliSetCallback(nullptr, nullptr);
    ZRCliUnInit();
  }
}
BENCHMARK(BM_PlayStartStop)->Iterations(1)->Unit(benchmark::kSecond);

void BM_LibraryStartStopWithAPlay(benchmark::State& state) {
  zrtest::SimRtsp* camera = zrtest::SharedSimRtsp({"--test-size", "320x240"});
  if (!camera) return state.SkipWithError("no simulated RTSP camera (python3 with GstRtspServer)");
  const std::string url = camera->url("/h264-pcmu");
  zrtest::HandleEvents events;
  // The play stays running: ending the library stops it.
  auto cycle = [&] {
    ZRCliInit();
    ZRCliSetCallback(&zrtest::HandleEvents::Callback, &events);
    ZRHandle play = 0;
    const bool connected = PlayConnects(events, url, &play);
    ZRCliUnInit();
    ZRCliSetCallback(nullptr, nullptr);
    return connected;
  };
  for (auto _ : state) {
    cycle();
    RunCycles(state, Settled(Now()), cycle);
  }
}
BENCHMARK(BM_LibraryStartStopWithAPlay)->Iterations(1)->Unit(benchmark::kSecond);

void BM_DeviceCreateRelease(benchmark::State& state) {
  if (!zrtest::SimCamAvailable()) return state.SkipWithError("no simulated camera (/usr/bin/python3)");
  zrtest::SimCam camera;
  if (!camera.Start()) return state.SkipWithError("the simulated camera did not start");
  zrtest::HandleEvents events;
  // Created, its first operation answered, released mid-configuration.
  auto cycle = [&] {
    events.Clear();
    ZRHandle device = ZRCliCreateDevConnect("", "127.0.0.1", camera.port(), "admin", "admin");
    const bool answered = device != 0 && events.Wait(device, kGetServices, kAnswerWaitMs) == 200;
    ZRCliReleaseDevConnect(device);
    return answered;
  };
  for (auto _ : state) {
    ZRCliInit();
    ZRCliSetCallback(&zrtest::HandleEvents::Callback, &events);
    if (cycle()) RunCycles(state, Settled(Now()), cycle);
    else state.SkipWithError("the first device got no answer");
    ZRCliSetCallback(nullptr, nullptr);
    ZRCliUnInit();
  }
}
BENCHMARK(BM_DeviceCreateRelease)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
