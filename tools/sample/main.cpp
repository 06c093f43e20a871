// Sample program: opens a camera (by default the bundled simulated camera,
// started here), prints every event of its configuration in words, then its
// stream addresses and parameters, and releases it. `--search` runs a
// discovery instead.
//
//   zronvif_sample                       the simulated camera
//   zronvif_sample host[:port] user pass a camera of yours
//   zronvif_sample --search              WS-Discovery on the local networks
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ZROnvif.h"

#ifndef ZR_SAMPLE_SOURCE_DIR
#define ZR_SAMPLE_SOURCE_DIR "."
#endif

namespace {

const char* EventName(int event) {
  switch (event) {
    case ZR_EV_GET_SERVICES: return "GetServices answered";
    case ZR_EV_GET_SERVICE_CAPABILITIES: return "GetServiceCapabilities answered";
    case ZR_EV_GET_CAPABILITIES: return "GetCapabilities answered";
    case ZR_EV_GET_VIDEO_SOURCES: return "GetVideoSources answered";
    case ZR_EV_GET_VIDEO_ENCODER_CONFIGURATIONS: return "GetVideoEncoderConfigurations answered";
    case ZR_EV_GET_VIDEO_SOURCE_CONFIGURATIONS: return "GetVideoSourceConfigurations answered";
    case ZR_EV_GET_AUDIO_SOURCES: return "GetAudioSources answered";
    case ZR_EV_GET_AUDIO_ENCODER_CONFIGURATIONS: return "GetAudioEncoderConfigurations answered";
    case ZR_EV_PTZ_GET_NODES: return "PTZ GetNodes answered";
    case ZR_EV_PTZ_GET_CONFIGURATIONS: return "PTZ GetConfigurations answered";
    case ZR_EV_PTZ_GET_CONFIGURATION_OPTIONS: return "PTZ GetConfigurationOptions answered";
    case ZR_EV_GET_PROFILES: return "GetProfiles answered";
    case ZR_EV_GET_STREAM_URI: return "GetStreamUri answered";
    case ZR_EV_PTZ_CONTINUOUS_MOVE: return "PTZ move answered";
    case ZR_EV_PTZ_STOP: return "PTZ stop answered";
    case ZR_EV_HTTP_BAD_REQUEST: return "operation refused (HTTP 400)";
    case ZR_EV_DEVICE_REACHABLE: return "device reachable";
    case ZR_EV_DEVICE_UNREACHABLE: return "device unreachable";
    case ZR_EV_PROFILES_READ: return "profiles read";
    case ZR_EV_CONFIG_COMPLETE: return "configuration complete";
    case CB_RES_STARTPLAY: return "play connection result";
    case ZR_EV_RENDER_OPENED: return "video renderer opened";
    case ZR_EV_RENDER_OPEN_FAILED: return "renderer or audio output failed";
    case ZR_EV_PLAY_STOPPING: return "play stopping";
    case ZR_EV_SNAPSHOT_WRITTEN: return "snapshot written";
    case ZR_EV_SNAPSHOT_FAILED: return "snapshot failed";
    case ZR_EV_SEARCH_FOUND: return "device found";
    case ZR_EV_SEARCH_DONE: return "search finished";
    default: return "event";
  }
}

// What the callbacks saw, for the main thread to wait on.
struct State {
  std::mutex mutex;
  std::condition_variable changed;
  bool complete = false;
  bool refused = false;
  bool search_done = false;
  std::vector<std::string> stream_uris;
  int found = 0;
} state;

std::string Text(const void* data, int length) {
  if (!data || length <= 0) return "";
  const char* p = static_cast<const char*>(data);
  return std::string(p, strnlen(p, static_cast<size_t>(length)));
}

void OnEvent(void*, ZRHandle handle, int event, int status, int param, const void* data,
             int length) {
  std::string text = Text(data, length);
  std::printf("[%#lx] %s (code %d, status %d, param %d)%s%s\n", static_cast<long>(handle),
              EventName(event), event, status, param, text.empty() ? "" : ": ", text.c_str());
  std::fflush(stdout);
  std::lock_guard<std::mutex> hold(state.mutex);
  if (event == ZR_EV_GET_STREAM_URI && !text.empty()) state.stream_uris.push_back(text);
  if (event == ZR_EV_CONFIG_COMPLETE) state.complete = true;
  if (event == ZR_EV_HTTP_BAD_REQUEST) state.refused = true;
  state.changed.notify_all();
}

void OnSearch(void*, ZRHandle, int event, int, int, const void* data, int length) {
  std::lock_guard<std::mutex> hold(state.mutex);
  if (event == ZR_EV_SEARCH_FOUND) {
    state.found++;
    std::printf("device found: %s\n", Text(data, length).c_str());
  } else if (event == ZR_EV_SEARCH_DONE) {
    std::printf("search finished\n");
    state.search_done = true;
  }
  std::fflush(stdout);
  state.changed.notify_all();
}

// The simulated camera as a child process.
struct SimCam {
  pid_t pid = -1;
  int port = 0;

  bool Start() {
    std::string script = std::string(ZR_SAMPLE_SOURCE_DIR) + "/tools/simcam/simcam.py";
    if (access("/usr/bin/python3", X_OK) != 0 || access(script.c_str(), R_OK) != 0) {
      std::fprintf(stderr, "the simulated camera needs /usr/bin/python3 and %s\n", script.c_str());
      return false;
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      dup2(out[1], 1);
      execl("/usr/bin/python3", "python3", script.c_str(), "--host", "127.0.0.1", "--port", "0",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (line.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      pollfd p{out[0], POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buf[128];
      ssize_t n = read(out[0], buf, sizeof(buf));
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    char host[64] = {};
    if (std::sscanf(line.c_str(), "READY %63s %d", host, &port) != 2) {
      std::fprintf(stderr, "the simulated camera did not start\n");
      Stop();
      return false;
    }
    std::printf("simulated camera listening on 127.0.0.1:%d\n", port);
    return true;
  }

  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 50 && waitpid(pid, nullptr, WNOHANG) != pid; i++) usleep(100 * 1000);
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
    std::printf("simulated camera stopped\n");
  }
};

const char* VideoCodec(int code) {
  switch (code) {
    case 1: return "H264";
    case 2: return "MPEG4";
    case 3: return "JPEG";
    default: return "unknown";
  }
}

const char* AudioCodec(int code) {
  switch (code) {
    case 0: return "G711";
    case 1: return "G726";
    case 2: return "AAC";
    default: return "none";
  }
}

int RunDevice(const std::string& host, int port, const char* user, const char* password) {
  std::printf("opening %s:%d\n", host.c_str(), port);
  ZRHandle device = ZRCliCreateDevConnect("", host.c_str(), port, user, password);
  if (!device) {
    std::printf("the device could not be opened\n");
    return 1;
  }
  bool complete;
  {
    std::unique_lock<std::mutex> hold(state.mutex);
    complete = state.changed.wait_for(hold, std::chrono::seconds(30),
                                      [] { return state.complete || state.refused; }) &&
               state.complete;
  }
  int rc = 0;
  if (!complete) {
    std::printf("the configuration did not complete within 30 s\n");
    rc = 1;
  } else {
    std::printf("\nstream addresses:\n");
    {
      std::lock_guard<std::mutex> hold(state.mutex);
      for (auto& uri : state.stream_uris) std::printf("  %s\n", uri.c_str());
    }
    std::printf("\nstream parameters:\n");
    int sources = ZRCliGetVideoSourceCount(device);
    for (int s = 0; s < sources; s++) {
      int streams = ZRCliGetVideoStreamCount(device, s);
      for (int t = 0; t < streams; t++) {
        ZRCliStreamParams p{};
        ZRCliGetStreamParams(device, s, t, &p);
        std::printf("  channel %d stream %d: %s %dx%d, %d fps; audio %s %d Hz, %d kbit/s, %d ch\n",
                    s, t, VideoCodec(p.video_codec), p.width, p.height, p.frame_rate,
                    AudioCodec(p.audio_encoding), p.audio_sample_rate, p.audio_bitrate,
                    p.audio_channels);
      }
    }
    std::printf("PTZ: %s\n\n", ZRCLiIsPTZSurpport(device, 0, 0) ? "supported" : "not supported");
  }
  ZRCliReleaseDevConnect(device);
  std::printf("device released\n");
  return rc;
}

int RunSearch() {
  std::printf("searching for ONVIF devices (5 s)\n");
  if (!ZRCliSearchDevice(&OnSearch, nullptr)) {
    std::printf("a search is already running\n");
    return 1;
  }
  std::unique_lock<std::mutex> hold(state.mutex);
  if (!state.changed.wait_for(hold, std::chrono::seconds(15), [] { return state.search_done; })) {
    std::printf("the search did not finish within 15 s\n");
    return 1;
  }
  std::printf("%d device(s) found\n", state.found);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool search = argc == 2 && std::strcmp(argv[1], "--search") == 0;
  if (!search && argc != 1 && argc != 4) {
    std::fprintf(stderr, "usage: %s [--search | host[:port] user password]\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  std::printf("ZROnvif sample: initialising the library\n");
  ZRCliInit();
  ZRCliSetCallback(&OnEvent, nullptr);

  int rc;
  if (search) {
    rc = RunSearch();
  } else if (argc == 4) {
    std::string address = argv[1];
    int port = 80;
    size_t colon = address.rfind(':');
    if (colon != std::string::npos) {
      port = std::atoi(address.c_str() + colon + 1);
      address.resize(colon);
    }
    rc = RunDevice(address, port, argv[2], argv[3]);
  } else {
    SimCam cam;
    if (!cam.Start()) {
      ZRCliUnInit();
      return 1;
    }
    rc = RunDevice("127.0.0.1", cam.port, "admin", "admin");
    cam.Stop();
  }
  ZRCliUnInit();
  std::printf("library stopped\n");
  return rc;
}
