// N concurrent plays of the simulated camera's H.264 stream through the play
// sessions, beside N `ffmpeg -rtsp_transport tcp -i URL -f null -` processes
// on the same streams. Both sides are measured the same way: CPU seconds (user
// plus system) from getrusage over the whole play, connecting and stopping
// included, divided by the pictures decoded; resident memory per stream, the
// largest VmRSS seen while playing (for the library the growth of this
// process over its state before the plays, divided by N). The counters ending
// in "_ratio" are library / ffmpeg.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/clientmgr/clientmgr.h"
#include "sdk/clientmgr/play_session.h"
#include "sdk/rtsp/codec.h"

namespace {
// The repository root, from where this file was compiled.
}  // namespace
#include "tests/support/ffmpeg_clients.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/test_env.h"
#include "sdk/runtime/app_callback.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPlaySeconds = 10;

struct Side {
  double cpu_seconds = 0;
  long frames = 0;
  double rss_kb_per_stream = 0;
  int failed = 0;  // streams that did not play
};

void Result(void*, ZRHandle, int, int status, int, const void*, int) {
  (void)status;
}

// N plays through the library, each pulled by its own thread for the run.
Side PlayLibrary(const std::string& url, int n) {
  Side side;
  clientmgr_startup();
  clientmgr_create();
  zr_app_callback_set(Result, nullptr);
  const long rss_before = zrtest::ProcStatusKb(0, "VmRSS");
  const double cpu_before = zrtest::ProcessCpuSeconds();

  std::vector<play_session*> sessions(n, nullptr);
  std::vector<int> players(n);
  std::vector<long> pictures(n, 0);
  for (int i = 0; i < n; ++i)
    sessions[i] = ONVIF_EASY_StartPlayUrl(url.c_str(), "", "admin", "admin", 0, 0, &players[i]);
  std::vector<std::thread> pullers;
  for (int i = 0; i < n; ++i) {
    pullers.emplace_back([&, i] {
      // Connecting counts against the run, as it does for ffmpeg.
      auto end = Clock::now() + std::chrono::seconds(kPlaySeconds);
      bool first = false;
      while (Clock::now() < end || !first) {
        if (!first && Clock::now() > end + std::chrono::seconds(10)) break;
        VideoFrameInfo v{};
        if (sessions[i] && ONVIF_EASY_GetVideoFrame(sessions[i], &v) == 0) {
          if (!first) end = Clock::now() + std::chrono::seconds(kPlaySeconds);
          first = true;
          ++pictures[i];
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      }
    });
  }
  std::atomic<bool> sampling{true};
  long rss_peak = rss_before;
  std::thread sampler([&] {
    while (sampling.load()) {
      rss_peak = std::max(rss_peak, zrtest::ProcStatusKb(0, "VmRSS"));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  for (std::thread& t : pullers) t.join();
  sampling.store(false);
  sampler.join();
  for (play_session* s : sessions)
    if (s) ONVIF_EASY_StopPlay(s);

  side.cpu_seconds = zrtest::ProcessCpuSeconds() - cpu_before;
  for (long p : pictures) {
    side.frames += p;
    if (p == 0) ++side.failed;
  }
  side.rss_kb_per_stream = static_cast<double>(rss_peak - rss_before) / n;
  zr_app_callback_set(nullptr, nullptr);
  clientmgr_shutdown();
  return side;
}

// The last "frame=" of an ffmpeg -progress file.
// N ffmpeg processes decoding the same stream for the same time; their
// resources summed through wait4.
Side PlayFfmpeg(const std::string& url, int n) {
  Side side;
  std::vector<std::string> progress;
  std::vector<pid_t> pids = zrtest::StartFfmpegClients(url, n, kPlaySeconds, {}, {}, &progress);
  std::vector<long> peak(pids.size(), 0);
  std::vector<bool> running(pids.size(), true);
  auto give_up = Clock::now() + std::chrono::seconds(kPlaySeconds + 30);
  size_t left = pids.size();
  while (left > 0) {
    for (size_t i = 0; i < pids.size(); ++i) {
      if (!running[i]) continue;
      peak[i] = std::max(peak[i], zrtest::ProcStatusKb(pids[i], "VmRSS"));
      int status = 0;
      rusage r{};
      if (wait4(pids[i], &status, WNOHANG, &r) == pids[i]) {
        running[i] = false;
        --left;
        side.cpu_seconds += zrtest::CpuSeconds(r);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++side.failed;
      }
    }
    if (Clock::now() > give_up) {
      for (size_t i = 0; i < pids.size(); ++i)
        if (running[i]) kill(pids[i], SIGKILL);
      give_up = Clock::now() + std::chrono::hours(1);
    }
    if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  long rss_sum = 0;
  for (size_t i = 0; i < pids.size(); ++i) {
    side.frames += zrtest::FfmpegProgressFrames(progress[i]);
    rss_sum += peak[i];
    unlink(progress[i].c_str());
  }
  side.rss_kb_per_stream = n > 0 ? static_cast<double>(rss_sum) / n : 0;
  return side;
}

void BM_PlayStreams(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  zrtest::SimRtsp* server = zrtest::SharedSimRtsp({"--test-size", "320x240"});
  if (!server) {
    state.SkipWithError("/usr/bin/python3 with GStreamer's RTSP server (gi) is absent, "
                        "or the simulated camera did not start");
    return;
  }
  if (access(zrtest::kFfmpegPath, X_OK) != 0) {
    state.SkipWithError("/usr/bin/ffmpeg is absent: nothing to compare with");
    return;
  }
  const std::string url = server->url("/h264");
  Side lib, ff;
  for (auto _ : state) {
    auto start = Clock::now();
    lib = PlayLibrary(url, n);
    ff = PlayFfmpeg(url, n);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  if (lib.failed || ff.failed || lib.frames == 0 || ff.frames == 0) {
    state.SkipWithError(("streams that did not play: library " + std::to_string(lib.failed) +
                         ", ffmpeg " + std::to_string(ff.failed)).c_str());
    return;
  }
  const double lib_us = 1e6 * lib.cpu_seconds / lib.frames;
  const double ff_us = 1e6 * ff.cpu_seconds / ff.frames;
  state.counters["lib_frames"] = static_cast<double>(lib.frames);
  state.counters["ffmpeg_frames"] = static_cast<double>(ff.frames);
  state.counters["lib_cpu_us_per_frame"] = lib_us;
  state.counters["ffmpeg_cpu_us_per_frame"] = ff_us;
  state.counters["cpu_ratio"] = lib_us / ff_us;
  state.counters["lib_rss_kb_per_stream"] = lib.rss_kb_per_stream;
  state.counters["ffmpeg_rss_kb_per_stream"] = ff.rss_kb_per_stream;
  state.counters["rss_ratio"] = lib.rss_kb_per_stream / ff.rss_kb_per_stream;
}
BENCHMARK(BM_PlayStreams)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
