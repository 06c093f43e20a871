// What the library costs while it has little or nothing to do.
//
// BM_IdleWakeups: wake-ups and CPU milliseconds per second of this process
// after ZRCliInit and nothing else, and how long ZRCliUnInit then takes.
// BM_Plays: N plays (ZRCliStartPlayUrl, no window: pictures are decoded and
// dropped) of a live 1280x720@25 H.264 stream beside N `ffmpeg -threads 1`
// clients decoding the same stream at the same time: the wake-ups per second
// each play adds over the idle library, CPU microseconds per frame of both
// sides and their ratio (library / ffmpeg), and the longest ZRCliStopPlay.
//
// A wake-up is a context switch of one of this process's threads (voluntary
// and involuntary, summed over /proc/self/task/*/status). The library's frames
// are the frames sent to each play (a play that keeps up decodes them all);
// ffmpeg's are its own progress count. ZR_BENCH_SECONDS sets the clip length
// (20 by default).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/live_stream.h"
#include "include/ZROnvif.h"
#include "media/render/video_render_base.h"
#include "sdk/client/client.h"
#include "tests/support/test_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace livebench;

constexpr int kWindowSeconds = 5;

// Context switches of every thread of this process so far.
long ContextSwitches() {
  long total = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::stol(line.substr(line.find(':') + 1));
    }
  }
  closedir(dir);
  return total;
}

// Wake-ups per second over `seconds` of doing nothing here (this thread's
// own one sleep counts once).
double WakeupsPerSecond(int seconds) {
  const long before = ContextSwitches();
  // The measuring window itself.
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return static_cast<double>(ContextSwitches() - before) / seconds;
}

double Ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Without a window the pictures go to the DirectDraw-style renderer, which
// draws nothing: they are decoded and dropped.
int NoWindowRenderer(intptr_t) { return VIDEO_RENDER_DDRAW; }

void BM_IdleWakeups(benchmark::State& state) {
  double rate = 0, cpu_ms = 0, uninit_ms = 0;
  for (auto _ : state) {
    ZRCliInit();
    // A warm-up left out of the measure: the start-up's own one-off work is
    // not idle wake-ups.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu_before = zrtest::ProcessCpuSeconds();
    rate = WakeupsPerSecond(kWindowSeconds);
    cpu_ms = (zrtest::ProcessCpuSeconds() - cpu_before) * 1000 / kWindowSeconds;
    auto start = Clock::now();
    ZRCliUnInit();
    uninit_ms = Ms(start);
  }
  state.counters["idle_wakeups_per_s"] = rate;
  state.counters["idle_cpu_ms_per_s"] = cpu_ms;
  state.counters["uninit_ms"] = uninit_ms;
}
BENCHMARK(BM_IdleWakeups)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Plays(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int seconds = ClipSeconds(20);
  const std::vector<std::string>* made = ClipOrSkip(state, seconds, "1280x720");
  if (!made) return;
  const std::vector<std::string>& clip = *made;
  double idle_rate = 0, play_rate = 0, lib_cpu = 0, ff_cpu = 0, longest_stop_ms = 0;
  long ff_frames = 0;
  for (auto _ : state) {
    Servers servers;
    if (!StartServersOrSkip(state, clip, &servers)) return;
    const std::string lib_url = servers.LibraryUrl();
    const std::string ff_url = servers.FfmpegUrl();
    SetRenderTypeProbe(NoWindowRenderer);
    ZRCliInit();
    ZRCliSetCallback(IgnoreEvents, nullptr);
    // The same warm-up as the idle measure, left out of it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    idle_rate = WakeupsPerSecond(2);

    rusage self_before{};
    getrusage(RUSAGE_SELF, &self_before);
    std::vector<std::string> progress;
    std::vector<pid_t> ff_pids = zrtest::StartFfmpegClients(
        ff_url, n, seconds, {"-threads", "1"}, {"-fps_mode", "passthrough"}, &progress);
    std::vector<ZRHandle> plays;
    for (int i = 0; i < n; ++i) plays.push_back(ZRCliStartPlayUrl(lib_url.c_str(), "", "", "", 0));
    // Wake-ups in the middle of the run: the plays' opening is left out of
    // the measuring window (a warm-up, not a wait for an event).
    std::this_thread::sleep_for(std::chrono::seconds(std::min(3, seconds / 4)));
    play_rate = WakeupsPerSecond(std::max(1, std::min(kWindowSeconds, seconds / 2)));

    // The run lasts until every ffmpeg ended by itself (-t), the clip plus 30 s at most.
    ff_cpu = 0;
    ff_frames = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds + 30);
    for (pid_t pid : ff_pids) {
      int status = 0;
      rusage r{};
      while (wait4(pid, &status, WNOHANG, &r) != pid) {
        if (Clock::now() > deadline) kill(pid, SIGKILL);
        // The poll period of a bounded wait for the child's end.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      ff_cpu += zrtest::CpuSeconds(r);
    }
    for (const std::string& p : progress) {
      ff_frames += zrtest::FfmpegProgressFrames(p);
      unlink(p.c_str());
    }
    // The library's plays end with the clip too (the server holds the
    // connection): stop them, each timed.
    longest_stop_ms = 0;
    for (ZRHandle play : plays) {
      auto start = Clock::now();
      ZRCliStopPlay(play);
      longest_stop_ms = std::max(longest_stop_ms, Ms(start));
    }
    rusage self_after{};
    getrusage(RUSAGE_SELF, &self_after);
    lib_cpu = zrtest::CpuSeconds(self_after) - zrtest::CpuSeconds(self_before);
    ZRCliUnInit();
    SetRenderTypeProbe(nullptr);
    StopServers(&servers);
  }
  const double lib_frames = static_cast<double>(clip.size()) * n;
  const double lib_us = 1e6 * lib_cpu / lib_frames;
  const double ff_us = ff_frames ? 1e6 * ff_cpu / ff_frames : 0;
  state.counters["idle_wakeups_per_s"] = idle_rate;
  state.counters["wakeups_per_s_per_play"] = (play_rate - idle_rate) / n;
  state.counters["lib_cpu_us_per_frame"] = lib_us;
  state.counters["ffmpeg_cpu_us_per_frame"] = ff_us;
  state.counters["ffmpeg_frames"] = static_cast<double>(ff_frames);
  state.counters["cpu_ratio"] = ff_us > 0 ? lib_us / ff_us : 0;
  state.counters["longest_stop_ms"] = longest_stop_ms;
}
BENCHMARK(BM_Plays)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
