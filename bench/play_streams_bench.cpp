// N concurrent plays of the simulated camera's H.264 stream through the play
// sessions, beside N `ffmpeg -rtsp_transport tcp -i URL -f null -` processes
// on the same streams. Both sides are measured the same way: CPU seconds (user
// plus system) from getrusage over the whole play, connecting and stopping
// included, divided by the pictures decoded; resident memory per stream, the
// largest VmRSS seen while playing (for the library the growth of this
// process over its state before the plays, divided by N). The counters ending
// in "_ratio" are library / ffmpeg.
#include <benchmark/benchmark.h>

#include <fcntl.h>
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
#include "tests/support/rtsp_simcam.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPlaySeconds = 10;
const char* const kFfmpeg = "/usr/bin/ffmpeg";

double CpuSeconds(const rusage& r) {
  return r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6 + r.ru_stime.tv_sec + r.ru_stime.tv_usec / 1e6;
}
double SelfCpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return CpuSeconds(r);
}

// A "Key:   123 kB" line of /proc/<pid>/status, in KiB (0 when unreadable).
long StatusKb(pid_t pid, const char* key) {
  std::string path = pid == 0 ? "/proc/self/status" : "/proc/" + std::to_string(pid) + "/status";
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  size_t n = strlen(key);
  while (fgets(line, sizeof line, f))
    if (strncmp(line, key, n) == 0 && line[n] == ':') {
      kb = atol(line + n + 1);
      break;
    }
  fclose(f);
  return kb;
}

zrtest::SimRtsp* Server() {
  static std::unique_ptr<zrtest::SimRtsp> server = [] {
    std::unique_ptr<zrtest::SimRtsp> s;
    if (zrtest::HaveSimRtsp()) s.reset(new zrtest::SimRtsp({"--test-size", "320x240"}));
    return s;
  }();
  return server && server->port() > 0 ? server.get() : nullptr;
}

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
  clientmgr_set_app_callback(Result, nullptr);
  const long rss_before = StatusKb(0, "VmRSS");
  const double cpu_before = SelfCpuSeconds();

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
      rss_peak = std::max(rss_peak, StatusKb(0, "VmRSS"));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  for (std::thread& t : pullers) t.join();
  sampling.store(false);
  sampler.join();
  for (play_session* s : sessions)
    if (s) ONVIF_EASY_StopPlay(s);

  side.cpu_seconds = SelfCpuSeconds() - cpu_before;
  for (long p : pictures) {
    side.frames += p;
    if (p == 0) ++side.failed;
  }
  side.rss_kb_per_stream = static_cast<double>(rss_peak - rss_before) / n;
  clientmgr_set_app_callback(nullptr, nullptr);
  clientmgr_shutdown();
  return side;
}

// The last "frame=" of an ffmpeg -progress file.
long ProgressFrames(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return 0;
  char line[256];
  long frames = 0;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "frame=", 6) == 0) frames = atol(line + 6);
  fclose(f);
  return frames;
}

// N ffmpeg processes decoding the same stream for the same time; their
// resources summed through wait4.
Side PlayFfmpeg(const std::string& url, int n) {
  Side side;
  std::vector<pid_t> pids;
  std::vector<std::string> progress;
  const std::string seconds = std::to_string(kPlaySeconds);
  for (int i = 0; i < n; ++i) {
    progress.push_back("/tmp/zr-play-bench-" + std::to_string(getpid()) + "-" + std::to_string(i));
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execl(kFfmpeg, kFfmpeg, "-nostdin", "-loglevel", "error", "-rtsp_transport", "tcp", "-i",
            url.c_str(), "-t", seconds.c_str(), "-progress", progress.back().c_str(), "-f", "null",
            "-", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid > 0) pids.push_back(pid);
  }
  std::vector<long> peak(pids.size(), 0);
  std::vector<bool> running(pids.size(), true);
  auto give_up = Clock::now() + std::chrono::seconds(kPlaySeconds + 30);
  size_t left = pids.size();
  while (left > 0) {
    for (size_t i = 0; i < pids.size(); ++i) {
      if (!running[i]) continue;
      peak[i] = std::max(peak[i], StatusKb(pids[i], "VmRSS"));
      int status = 0;
      rusage r{};
      if (wait4(pids[i], &status, WNOHANG, &r) == pids[i]) {
        running[i] = false;
        --left;
        side.cpu_seconds += CpuSeconds(r);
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
    side.frames += ProgressFrames(progress[i]);
    rss_sum += peak[i];
    unlink(progress[i].c_str());
  }
  side.rss_kb_per_stream = n > 0 ? static_cast<double>(rss_sum) / n : 0;
  return side;
}

void BM_PlayStreams(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  zrtest::SimRtsp* server = Server();
  if (!server) {
    state.SkipWithError("/usr/bin/python3 with GStreamer's RTSP server (gi) is absent, "
                        "or the simulated camera did not start");
    return;
  }
  if (access(kFfmpeg, X_OK) != 0) {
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
