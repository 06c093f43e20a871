// Sample program: opens a camera (by default the bundled simulated camera and
// its RTSP server, started here), prints every event of its configuration in
// words, then its stream addresses and parameters; plays the first stream into
// an X11 window (when $DISPLAY is set) with an on-screen text, takes a
// snapshot, records ten seconds to an AVI file, stops, releases the camera and
// says where the files are. `--search` runs a discovery instead.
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
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include "ZROnvif.h"

#ifndef ZR_SAMPLE_SOURCE_DIR
// The base directory Simulator::Start looks under for tools/simcam scripts when the build does not
// set one.
#define ZR_SAMPLE_SOURCE_DIR "."
#endif

namespace {

// Turns event codes into words for OnEvent's lines. Unknown codes print as "event", with the
// number shown next to them.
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
    case CB_RES_STARTPLAY: return "play connected (status 0) or failed (status -1)";
    case ZR_EV_RENDER_OPENED: return "video renderer opened on the first picture";
    case ZR_EV_RENDER_OPEN_FAILED: return "video renderer or audio output could not be made or opened";
    case ZR_EV_AUDIO_BUFFER_FAILED: return "audio playback stopped";
    case ZR_EV_PLAY_STOPPING: return "play stopping";
    case ZR_EV_SNAPSHOT_WRITTEN: return "snapshot written";
    case ZR_EV_SNAPSHOT_FAILED: return "snapshot failed";
    case ZR_EV_RECORD_FAILED: return "recording ended: a write failed";
    case ZR_EV_SEARCH_FOUND: return "device found";
    case ZR_EV_SEARCH_DONE: return "search finished";
    default: return "event";
  }
}

// What the callbacks saw, for the main thread to wait on.
struct State {
  // Written by the library's callbacks and read by the main thread. Every access holds mutex, and
  // each callback notifies changed so that WaitFor re-checks its predicate.
  std::mutex mutex;
  std::condition_variable changed;
  bool complete = false;
  bool refused = false;
  int last_failed = 0;  // the last operation answered with a failure, and its status
  int last_failed_status = 0;
  bool search_done = false;
  // Texts of GetStreamUri events in arrival order, each of the form "channel|stream|uri".
  std::vector<std::string> stream_uris;
  // Count of ZR_EV_SEARCH_FOUND events.
  int found = 0;
  // The play's events.
  int connected = 0;  // 1 connected, -1 failed
  bool render_opened = false;
  bool render_failed = false;
  int snapshot = 0;  // 1 written, -1 failed
} state;

// Stops at the first NUL within length, so a terminated buffer's NUL is not kept. Null data or
// length <= 0 gives "".
std::string Text(const void* data, int length) {
  if (!data || length <= 0) return "";
  const char* p = static_cast<const char*>(data);
  return std::string(p, strnlen(p, static_cast<size_t>(length)));
}

void OnEvent(void*, ZRHandle handle, int event, int status, int param, const void* data,
             int length) {
  std::string text = Text(data, length);
  char code[16];
  // Codes from 0x10000 up print in hex and smaller ones in decimal. For example, 65536 prints as
  // 0x10000 and 12 prints as 12.
  std::snprintf(code, sizeof code, event >= 0x10000 ? "%#x" : "%d", static_cast<unsigned>(event));
  std::printf("[%#lx] %s (code %s, status %d, param %d)%s%s\n", static_cast<long>(handle),
              EventName(event), code, status, param, text.empty() ? "" : ": ", text.c_str());
  std::fflush(stdout);
  std::lock_guard<std::mutex> hold(state.mutex);
  if (event == ZR_EV_GET_STREAM_URI && !text.empty()) state.stream_uris.push_back(text);
  if (event == ZR_EV_CONFIG_COMPLETE) state.complete = true;
  if (event == ZR_EV_HTTP_BAD_REQUEST) state.refused = true;
  // Only codes under 0x10000 with a nonzero status count as failures. HTTP 400 is tracked by
  // refused instead.
  if (status != 0 && event != ZR_EV_HTTP_BAD_REQUEST && event < 0x10000) {
    state.last_failed = event;
    state.last_failed_status = status;
  }
  if (event == CB_RES_STARTPLAY) state.connected = status == 0 ? 1 : -1;
  if (event == ZR_EV_RENDER_OPENED) state.render_opened = true;
  // 75009..75026 is the audio output's (no sound device): the pictures go on.
  const long failure = event == ZR_EV_RENDER_OPEN_FAILED ? std::strtol(text.c_str(), nullptr, 10) : 0;
  if (event == ZR_EV_RENDER_OPEN_FAILED && (failure < 75009 || failure > 75026)) state.render_failed = true;
  if (event == ZR_EV_SNAPSHOT_WRITTEN) state.snapshot = 1;
  if (event == ZR_EV_SNAPSHOT_FAILED) state.snapshot = -1;
  state.changed.notify_all();
}

// Discovery's own callback, passed to ZRCliSearchDevice. It prints and updates the count under the
// state lock, then wakes RunSearch.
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

// A simulator (tools/simcam) as a child process; it prints `READY host port`
// once it listens.
struct Simulator {
  const char* name;
  pid_t pid = -1;
  // Port read from the READY line; 0 until Start succeeds.
  int port = 0;

  explicit Simulator(const char* what) : name(what) {}
  // Stops the child on every way out of scope, so early returns do not leave it running.
  ~Simulator() { Stop(); }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  bool Start(const char* script_name, const std::vector<std::string>& extra) {
    std::string script = std::string(ZR_SAMPLE_SOURCE_DIR) + "/tools/simcam/" + script_name;
    if (access("/usr/bin/python3", X_OK) != 0 || access(script.c_str(), R_OK) != 0) {
      std::fprintf(stderr, "the %s needs /usr/bin/python3 and %s\n", name, script.c_str());
      return false;
    }
    std::vector<std::string> args = {"/usr/bin/python3", script, "--host", "127.0.0.1",
                                      "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the exec'd program, while the dup2'd copy on fd 1 has
    // no close-on-exec flag and stays open.
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    pid = fork();
    if (pid < 0) {
      close(out[0]);
      close(out[1]);
      return false;
    }
    if (pid == 0) {
      dup2(out[1], 1);
      execv(argv[0], argv.data());
      // Reached only if execv fails. _exit skips the parent's atexit handlers and stdio flushing
      // in the forked copy.
      _exit(127);
    }
    close(out[1]);
    std::string line;
    // left is recomputed on each pass, so the whole line must arrive within 30 s of this point.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      pollfd p{out[0], POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char c;
      if (read(out[0], &c, 1) != 1) break;  // one byte at a time: leave later output unread
      line += c;
    }
    close(out[0]);
    char host[64] = {};
    // %63s fits host[64]. Only the port is kept, and a wrong line or an early stop kills the
    // child.
    if (std::sscanf(line.c_str(), "READY %63s %d", host, &port) != 2) {
      std::fprintf(stderr, "the %s did not start\n", name);
      Stop();
      return false;
    }
    std::printf("%s listening on 127.0.0.1:%d\n", name, port);
    return true;
  }

  // Sends SIGTERM, then polls up to 50 times at 100 ms, which is 5 s, before SIGKILL and a
  // blocking wait. Resetting pid makes a second call, such as the destructor after an explicit
  // Stop, do nothing.
  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 50 && waitpid(pid, nullptr, WNOHANG) == 0; i++) usleep(100 * 1000);
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
    std::printf("%s stopped\n", name);
  }
};

// Names for ZRCliStreamParams::video_codec; any other code prints as "unknown".
const char* VideoCodec(int code) {
  switch (code) {
    case 1: return "H264";
    case 2: return "MPEG4";
    case 3: return "JPEG";
    default: return "unknown";
  }
}

// Names for audio_encoding; any other code prints as "none".
const char* AudioCodec(int code) {
  switch (code) {
    case 0: return "G711";
    case 1: return "G726";
    case 2: return "AAC";
    default: return "none";
  }
}

// The first stream's address from the GetStreamUri events ("channel|stream|uri").
std::string FirstStreamUri() {
  std::lock_guard<std::mutex> hold(state.mutex);
  std::string best;
  int best_channel = 0, best_stream = 0;
  for (auto& text : state.stream_uris) {
    int channel = 0, stream = 0, used = 0;
    if (std::sscanf(text.c_str(), "%d|%d|%n", &channel, &stream, &used) < 2 || used == 0) continue;
    if (best.empty() || channel < best_channel ||
        (channel == best_channel && stream < best_stream)) {
      best = text.substr(static_cast<size_t>(used));
      best_channel = channel;
      best_stream = stream;
    }
  }
  return best;
}

// Waits up to ms for pred (under the state lock).
template <typename Pred>
bool WaitFor(int ms, Pred pred) {
  // The predicate runs with the lock held, so it may read state directly. The result is the
  // predicate's value at wake-up or timeout.
  std::unique_lock<std::mutex> hold(state.mutex);
  return state.changed.wait_for(hold, std::chrono::milliseconds(ms), pred);
}

// An X11 window of its own for the video, when $DISPLAY names a display.
struct VideoWindow {
  // A null display means no window, and window stays 0, which is what PlayAndRecord hands to the
  // play.
  Display* display = nullptr;
  Window window = 0;

  // With no DISPLAY set, or when opening it fails, the object stays empty. Otherwise a plain
  // window of the given size is mapped at the origin and synced so it exists before its id is
  // used.
  VideoWindow(int width, int height) {
    if (!std::getenv("DISPLAY")) return;
    display = XOpenDisplay(nullptr);
    if (!display) {
      std::printf("the display %s could not be opened: playing without a window\n",
                  std::getenv("DISPLAY"));
      return;
    }
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                 0, 0);
    XStoreName(display, window, "ZROnvif sample");
    XMapWindow(display, window);
    XSync(display, False);
  }
  // In PlayAndRecord this object is declared before the play is started, so it is destroyed after
  // ZRCliStopPlay.
  ~VideoWindow() {
    if (!display) return;
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  }
  VideoWindow(const VideoWindow&) = delete;
  VideoWindow& operator=(const VideoWindow&) = delete;
};

// The on-screen text: the camera's name and the local time.
std::string OsdText(const std::string& camera) {
  // The result is camera name, two spaces, then local time as YYYY-MM-DD HH:MM:SS.
  char now[32] = {};
  time_t t = time(nullptr);
  tm local{};
  localtime_r(&t, &local);
  strftime(now, sizeof now, "%Y-%m-%d %H:%M:%S", &local);
  return camera + "  " + now;
}

// Pictures from 1920 wide up are saved as BMP whatever the name says: gives
// such a file the .bmp name it deserves.
std::string NameByContent(const std::string& path) {
  // Checks the first two bytes for "BM". The last four characters of path are replaced with
  // ".bmp", so snapshot.jpg becomes snapshot.bmp. If the file cannot be read or the rename fails,
  // the old path is returned.
  char magic[2] = {};
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return path;
  const bool bmp = std::fread(magic, 1, 2, f) == 2 && magic[0] == 'B' && magic[1] == 'M';
  std::fclose(f);
  if (!bmp) return path;
  std::string renamed = path.substr(0, path.size() - 4) + ".bmp";
  return std::rename(path.c_str(), renamed.c_str()) == 0 ? renamed : path;
}

// Plays url into a window, sets the on-screen text, takes a snapshot, records
// ten seconds to an AVI file, stops and says where the files are. width x
// height is the stream's announced size (0 when unknown).
int PlayAndRecord(const std::string& url, const std::string& camera, const char* user,
                  const char* password, int width, int height) {
  // A window of the stream's shape, at most 960 wide.
  int win_w = 640, win_h = 360;
  // Keeps the stream's aspect. For example, 1920x1080 gives 960 wide and 1080*960/1920 = 540 high.
  // The long cast keeps height*win_w from overflowing int.
  if (width > 0 && height > 0) {
    win_w = width > 960 ? 960 : width;
    win_h = static_cast<int>(static_cast<long>(height) * win_w / width);
  }
  VideoWindow view(win_w, win_h);
  std::printf("playing %s %s\n", url.c_str(),
              view.window ? "into an X11 window" : "without a window (no display)");
  // The X11 window id is passed as an integer, 0 when there is no window.
  ZRHandle play = ZRCliStartPlayUrl(url.c_str(), "", user, password,
                                    static_cast<intptr_t>(view.window));
  if (!play) {
    std::printf("the play could not be started\n");
    return 1;
  }
  ZRCliSetPlayParams(play, 0, 0, 0, 25, 0, 0, 0, 0);  // 25 frames per second in the recording

  char dir_template[] = "/tmp/zronvif_sample_XXXXXX";
  // mkdtemp fills the template in place. If it fails, the files go to /tmp itself.
  std::string dir = mkdtemp(dir_template) ? dir_template : "/tmp";
  const std::string avi = dir + "/recording.avi";
  std::string snapshot = dir + "/snapshot.jpg";
  bool recorded = false, snapped = false;
  int rc = 0;

  // CB_RES_STARTPLAY sets connected to 1 or -1. A timeout and a failed connection both end the
  // play here.
  if (!WaitFor(15000, [] { return state.connected != 0; }) || state.connected < 0) {
    std::printf("the play did not connect\n");
    rc = 1;
  } else {
    // The renderer is made on the first picture.
    WaitFor(10000, [] { return state.render_opened || state.render_failed; });
    // Whether a renderer opened without failing. This decides the on-screen text and the snapshot,
    // and is read under the lock.
    bool renderer;
    {
      std::lock_guard<std::mutex> hold(state.mutex);
      renderer = state.render_opened && !state.render_failed;
    }
    if (renderer) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a few pictures on screen
      ZRCliPlayerSetOsd(play, OsdText(camera).c_str(), 1, 10, 10);
      std::printf("on-screen text set\n");
      // A snapshot counts only if ZRCliCapturePic returned 0 and a success event came within 5 s.
      if (ZRCliCapturePic(play, snapshot.c_str()) == 0 &&
          WaitFor(5000, [] { return state.snapshot != 0; }))
        snapped = state.snapshot > 0;
      if (snapped) snapshot = NameByContent(snapshot);
      if (!snapped) std::printf("no snapshot was written\n");
    } else {
      std::printf("no video renderer: pictures are decoded and dropped (no on-screen text, no "
                  "snapshot)\n");
    }

    // ZRCStartRecord returns 1 when recording starts. The on-screen text is refreshed each second
    // of the ten so its clock advances in the recording.
    if (ZRCStartRecord(play, avi.c_str()) == 1) {
      std::printf("recording ten seconds to %s\n", avi.c_str());
      for (int s = 0; s < 10; s++) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (renderer) ZRCliPlayerSetOsd(play, OsdText(camera).c_str(), 1, 10, 10);
      }
      // 0 means the recording was written. The other codes are told apart in the message below.
      const int stopped = ZRCStopRecord(play);
      recorded = stopped == 0;
      if (recorded) {
        std::printf("recording stopped\n");
      } else {
        std::printf("the recording failed (%s)\n", stopped == ZR_RECORD_NOTHING_RECORDED
                                                        ? "nothing was recorded"
                                                        : stopped == ZR_RECORD_ENDED_ON_FAILURE
                                                              ? "a write failed"
                                                              : "it was not running");
        rc = 1;
      }
    } else {
      std::printf("the recording could not be started\n");
      rc = 1;
    }
  }
  // Every path that started the play stops it here.
  ZRCliStopPlay(play);
  // The predicate is always false, so this waits the full 2 s while the lock is released, which
  // lets callbacks still run and print.
  WaitFor(2000, [] { return false; });  // let the play's last events print
  std::printf("play stopped\n");
  if (recorded) std::printf("recording: %s\n", avi.c_str());
  if (snapped) std::printf("snapshot:  %s\n", snapshot.c_str());
  return rc;
}

// Opens the device and waits up to 30 s for the configuration to complete or be refused. On
// success it prints the stream addresses, the parameters of each channel and stream, and PTZ
// support, then plays the first stream. The device is released on every path after it was opened.
int RunDevice(const std::string& host, int port, const char* user, const char* password,
              const std::string& camera) {
  std::printf("opening %s:%d\n", host.c_str(), port);
  ZRHandle device = ZRCliCreateDevConnect("", host.c_str(), port, user, password);
  if (!device) {
    std::printf("the device could not be opened\n");
    return 1;
  }
  // The state is read once under the lock, so all of the messages below use the same view.
  WaitFor(30000, [] { return state.complete || state.refused; });
  bool complete, refused;
  int last_failed, last_failed_status;
  {
    std::lock_guard<std::mutex> hold(state.mutex);
    complete = state.complete;
    refused = state.refused;
    last_failed = state.last_failed;
    last_failed_status = state.last_failed_status;
  }
  int rc = 0;
  int first_width = 0, first_height = 0;
  // A refusal is reported only when the configuration did not also complete.
  if (!complete && refused) {
    // The camera answered, and said no: most often a wrong user or password.
    std::printf("the camera refused the configuration (event %d, HTTP 400): check the user and password\n",
                ZR_EV_HTTP_BAD_REQUEST);
    rc = 1;
  } else if (!complete) {
    if (last_failed)
      std::printf("the configuration did not complete within 30 s (last failure: %s, status %d)\n",
                  EventName(last_failed), last_failed_status);
    else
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
        // Channel 0, stream 0 gives the size PlayAndRecord uses to shape the window. It stays 0x0
        // when there are no streams.
        if (s == 0 && t == 0) {
          first_width = p.width;
          first_height = p.height;
        }
        std::printf("  channel %d stream %d: %s %dx%d, %d fps; audio %s %d Hz, %d kbit/s, %d ch\n",
                    s, t, VideoCodec(p.video_codec), p.width, p.height, p.frame_rate,
                    AudioCodec(p.audio_encoding), p.audio_sample_rate, p.audio_bitrate,
                    p.audio_channels);
      }
    }
    std::printf("PTZ: %s\n\n", ZRCLiIsPTZSurpport(device, 0, 0) ? "supported" : "not supported");
    std::string url = FirstStreamUri();
    if (url.empty()) {
      std::printf("the camera gave no stream address to play\n");
      rc = 1;
    } else {
      rc = PlayAndRecord(url, camera, user, password, first_width, first_height);
    }
  }
  ZRCliReleaseDevConnect(device);
  std::printf("device released\n");
  return rc;
}

// ZRCliSearchDevice returns false when a search is already running. The wait allows 15 s, and the
// count is printed with the lock still held.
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
  // Accepted forms are no arguments, "--search" alone, or exactly three arguments. Anything else
  // exits with 2.
  bool search = argc == 2 && std::strcmp(argv[1], "--search") == 0;
  if (!search && argc != 1 && argc != 4) {
    std::fprintf(stderr, "usage: %s [--search | host[:port] user password]\n", argv[0]);
    return 2;
  }
  // A write to a closed pipe or socket then returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  std::printf("ZROnvif sample: initialising the library\n");
  ZRCliInit();
  // The callback is set before any device is opened, so OnEvent receives that device's events.
  ZRCliSetCallback(&OnEvent, nullptr);

  int rc;
  if (search) {
    rc = RunSearch();
  } else if (argc == 4) {
    std::string address = argv[1];
    int port = 80;
    // Splits at the last colon: "cam:8080" gives port 8080 and "cam" gives port 80. A port that is
    // not a number becomes 0 through atoi.
    size_t colon = address.rfind(':');
    if (colon != std::string::npos) {
      port = std::atoi(address.c_str() + colon + 1);
      address.resize(colon);
    }
    // The address also serves as the camera's name in the on-screen text.
    rc = RunDevice(address, port, argv[2], argv[3], address);
  } else {
    // The media side first, so that the camera can advertise its port.
    Simulator media("RTSP simulator");
    Simulator cam("simulated camera");
    if (!media.Start("rtsp_server.py", {}) ||
        !cam.Start("simcam.py", {"--rtsp-port", std::to_string(media.port)})) {
      std::fprintf(stderr, "the simulators need /usr/bin/python3 with gi and GStreamer's RTSP "
                           "server\n");
      rc = 1;
    } else {
      rc = RunDevice("127.0.0.1", cam.port, "admin", "admin", "simulated camera");
    }
    // Stopped in reverse order of start, before ZRCliUnInit. The destructors then do nothing,
    // because pid has been reset.
    cam.Stop();
    media.Stop();
  }
  ZRCliUnInit();
  std::printf("library stopped\n");
  return rc;
}
