// N plays of one live 1920x1080@25 H.264 stream (4 Mbit/s, a key frame every
// second) in this process, each recording to AVI, side by side with N
// `ffmpeg -threads 1` clients decoding the same stream at the same time.
// The stream is a clip made once by ffmpeg and sent in real time (one frame
// every 40 ms) over loopback by scripted RTSP servers running in a child
// process, so that their sending costs neither side.
//
// Counters: frames sent; frames decoded by the worst and by the average play
// of each side; CPU microseconds per decoded frame (library: this process's
// getrusage over the run; ffmpeg: the children's, from wait4); the longest
// ONVIF_EASY_StopPlay with its recording open; peak resident memory per
// stream. ZR_BENCH_SECONDS sets the clip length (60 by default).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sdk/clientmgr/clientmgr.h"
#include "sdk/clientmgr/play_session.h"
#include "sdk/rtsp/codec.h"
#include "bench/live_stream.h"
#include "tests/support/test_env.h"
#include "sdk/runtime/app_callback.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace livebench;

struct Side {
  std::vector<long> frames;
  double cpu_seconds = 0;
  double peak_rss_kb = 0;  // the whole side
  double longest_stop_ms = 0;
};

void BM_Play1080p(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int seconds = ClipSeconds(60);
  const std::vector<std::string>* made = ClipOrSkip(state, seconds, "1920x1080");
  if (!made) return;
  const std::vector<std::string>& clip = *made;
  Side lib, ff;
  for (auto _ : state) {
    Servers servers;
    if (!StartServersOrSkip(state, clip, &servers)) return;
    const std::string lib_url = servers.LibraryUrl();
    const std::string ff_url = servers.FfmpegUrl();
    clientmgr_startup();
    clientmgr_create();
    zr_app_callback_set(IgnoreEvents, nullptr);
    const long rss_before = zrtest::ProcStatusKb(0, "VmRSS");
    rusage self_before{};
    getrusage(RUSAGE_SELF, &self_before);

    std::vector<std::string> progress;
    std::vector<pid_t> ff_pids = zrtest::StartFfmpegClients(
        ff_url, n, seconds, {"-threads", "1"}, {"-fps_mode", "passthrough"}, &progress);
    std::vector<int> players(n);
    std::vector<play_session*> sessions(n);
    std::vector<std::atomic<long>> pulled(n);
    std::vector<std::atomic<bool>> runs(n);
    for (auto& r : runs) r.store(true);
    std::vector<std::thread> pullers;
    for (int i = 0; i < n; ++i) {
      sessions[i] = ONVIF_EASY_StartPlayUrl(lib_url.c_str(), "", "", "", 0, 0, &players[i]);
      pullers.emplace_back([&, i] {
        // As the player's video thread: pull, and wait a little when nothing came.
        bool recording = false;
        const std::string avi = "/tmp/zr-1080p-rec-" + std::to_string(getpid()) + "-" + std::to_string(i) + ".avi";
        while (runs[i].load()) {
          VideoFrameInfo v{};
          if (ONVIF_EASY_GetVideoFrame(sessions[i], &v) == 0) {
            pulled[i].fetch_add(1);
            if (!recording) recording = ONVIF_EASY_StartRecord(sessions[i], kFps, avi.c_str()) == 0;
          } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }
      });
    }
    // The run: until every play decoded the whole clip and every ffmpeg
    // ended by itself (-t), at most the clip plus 30 s; memory sampled meanwhile.
    std::vector<long> ff_peak(ff_pids.size(), 0);
    std::vector<bool> ff_done(ff_pids.size(), false);
    ff.frames.assign(ff_pids.size(), 0);
    ff.cpu_seconds = 0;
    ff.peak_rss_kb = 0;
    long lib_peak = rss_before;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds + 30);
    for (;;) {
      lib_peak = std::max(lib_peak, zrtest::ProcStatusKb(0, "VmRSS"));
      bool all = true;
      for (size_t i = 0; i < ff_pids.size(); ++i) {
        if (ff_done[i]) continue;
        ff_peak[i] = std::max(ff_peak[i], zrtest::ProcStatusKb(ff_pids[i], "VmRSS"));
        int status = 0;
        rusage r{};
        if (wait4(ff_pids[i], &status, WNOHANG, &r) == ff_pids[i]) {
          ff_done[i] = true;
          ff.cpu_seconds += zrtest::CpuSeconds(r);
        } else {
          all = false;
        }
      }
      for (int i = 0; i < n; ++i) all = all && pulled[i].load() >= static_cast<long>(clip.size());
      if (all || Clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // Each play is stopped with its recording open while the others still
    // pull (its own puller ends first, as a player's threads do).
    for (int i = 0; i < n; ++i) {
      runs[i].store(false);
      pullers[i].join();
      auto start = Clock::now();
      ONVIF_EASY_StopPlay(sessions[i]);
      lib.longest_stop_ms = std::max(
          lib.longest_stop_ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      unlink(("/tmp/zr-1080p-rec-" + std::to_string(getpid()) + "-" + std::to_string(i) + ".avi").c_str());
    }
    lib.frames.assign(n, 0);
    for (int i = 0; i < n; ++i) lib.frames[i] = pulled[i].load();
    rusage self_after{};
    getrusage(RUSAGE_SELF, &self_after);
    lib.cpu_seconds = zrtest::CpuSeconds(self_after) - zrtest::CpuSeconds(self_before);
    lib.peak_rss_kb = static_cast<double>(lib_peak - rss_before);
    zr_app_callback_set(nullptr, nullptr);
    clientmgr_shutdown();

    for (size_t i = 0; i < ff_pids.size(); ++i) {
      if (!ff_done[i]) {
        // ffmpeg finishes on a second SIGINT; one that still hangs is killed.
        int status = 0;
        rusage r{};
        pid_t got = 0;
        for (int step = 0; step < 40 && got != ff_pids[i]; ++step) {
          if (step == 0 || step == 10) kill(ff_pids[i], SIGINT);
          if (step == 30) kill(ff_pids[i], SIGKILL);
          got = wait4(ff_pids[i], &status, WNOHANG, &r);
          if (got != ff_pids[i]) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (got != ff_pids[i]) wait4(ff_pids[i], &status, 0, &r);
        ff.cpu_seconds += zrtest::CpuSeconds(r);
      }
      ff.frames[i] = zrtest::FfmpegProgressFrames(progress[i]);
      ff.peak_rss_kb += static_cast<double>(ff_peak[i]);
      unlink(progress[i].c_str());
    }
    StopServers(&servers);
  }
  auto report = [&](const char* name, const Side& side) {
    long total = 0, worst = side.frames.empty() ? 0 : side.frames[0];
    for (long f : side.frames) {
      total += f;
      worst = std::min(worst, f);
    }
    const double count = static_cast<double>(std::max<size_t>(side.frames.size(), 1));
    state.counters[std::string(name) + "_frames_worst"] = static_cast<double>(worst);
    state.counters[std::string(name) + "_frames_avg"] = static_cast<double>(total) / count;
    state.counters[std::string(name) + "_cpu_us_per_frame"] = total ? 1e6 * side.cpu_seconds / total : 0;
    state.counters[std::string(name) + "_rss_mb_per_stream"] = side.peak_rss_kb / 1024.0 / count;
  };
  state.counters["frames_sent"] = static_cast<double>(clip.size());
  report("lib", lib);
  report("ffmpeg", ff);
  state.counters["lib_longest_stop_ms"] = lib.longest_stop_ms;
}
BENCHMARK(BM_Play1080p)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
