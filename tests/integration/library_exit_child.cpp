// An application that leaves the library running and returns from main
// without ZRCliUnInit, in the state its first argument names:
//   idle
//   device HOST PORT          an ONVIF device, configured
//   device_at MS HOST PORT    an ONVIF device made MS ms before the return,
//                             its configuration under way or done
//   everything MS HOST PORT URL CLOUDURL USER PASSWORD KEY SECRET PEER
//                             everything started at once, without waiting
//                             for any of it: an ONVIF device, a play, a cloud
//                             login, a P2P device with its device
//                             information, a search; returns MS ms later
//   signal_in_call HOST PORT  never returns: makes, reads and releases a
//                             device and ends and starts the library over and
//                             over; after a SIGUSR1, a signal handler calls
//                             exit(0) inside the next library call that
//                             starts or joins a thread (READY once the first
//                             round is done)
//   fork_exit URL             a play as "play", then a child of fork that
//                             exits at once
//   fork_play URL             the same, the child calling ZRCliStartPlayUrl
//                             before it exits (refused: a child of fork may
//                             not use the library)
//                             (both READY once the child ended within 2 s
//                             with status 0)
//   x_open_at_exit URL        a play as "play" drawing in software, which
//                             opens an X connection for each picture; returns
//                             while one is being opened on the play's thread
//                             (held there 300 ms), READY just before
//   play URL                  a play drawing into a window of its own ($DISPLAY)
//   play_opengl URL           the same (named for a display with GLX)
//                             (READY once a picture was drawn)
//   play_uninit_at_exit URL   the same, and an exit handler registered before
//                             ZRCliInit (so run after the GL libraries' own)
//                             waits for a new picture, then calls ZRCliUnInit
//   play_stopped_at_exit URL  the same with ZRCliStopPlay of the play
//   play_signal_in_stop URL   a play as above, then stopped: SIGTERM is raised
//                             on the main thread inside that stop, as the
//                             renderer's GL context is destroyed, and the
//                             handler calls exit (READY as that stop begins)
//   cloud URL USER PASSWORD KEY SECRET
//                             logged in to the cloud
//   p2p PEER                  a P2P device whose tunnel is up and whose
//                             device information came, and an ONVIF device
//                             reached through the same peer
// It prints "READY" once the state is reached and returns 0; "FAILED <what>"
// and 2 when the state was not reached within 30 s. The exit test runs it as
// a child and requires it to end promptly; with ZR_EXIT_CHILD_STDERR set, its
// error output (a sanitizer's report at exit among it) goes to that file.
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZROnvif.h"

namespace {

struct Event {
  intptr_t handle;
  int code;
  int status;
};

// The events so far. Library threads may still deliver events while the
// process exits: the record is never destroyed.
struct Events {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Event> seen;

  static void Callback(void* user, intptr_t handle, int code, int status, int, const void*, int) {
    auto* self = static_cast<Events*>(user);
    std::lock_guard<std::mutex> hold(self->lock);
    self->seen.push_back({handle, code, status});
    self->changed.notify_all();
  }
  // Drops the events of the code for the handle seen so far.
  void Forget(intptr_t handle, int code) {
    std::lock_guard<std::mutex> hold(lock);
    seen.erase(std::remove_if(seen.begin(), seen.end(),
                              [&](const Event& e) { return e.code == code && e.handle == handle; }),
               seen.end());
  }
  // Waits at most 30 s for an event of the code for the handle: its status,
  // or `missing` when none came.
  int Wait(intptr_t handle, int code, int missing = -1000) {
    std::unique_lock<std::mutex> hold(lock);
    int status = missing;
    changed.wait_for(hold, std::chrono::seconds(30), [&] {
      for (const Event& e : seen)
        if (e.code == code && e.handle == handle) {
          status = e.status;
          return true;
        }
      return false;
    });
    return status;
  }
};

Events* g_events = nullptr;  // kept: see Events

int Failed(const std::string& what) {
  std::printf("FAILED %s\n", what.c_str());
  std::fflush(stdout);
  return 2;
}

bool Device(Events& events, const char* host, int port) {
  const ZRHandle device = ZRCliCreateDevConnect("", host, port, "admin", "admin");
  return device && events.Wait(device, ZR_EV_CONFIG_COMPLETE) != -1000;
}

// Where in the library's work the exit lands is the behaviour under test:
// the pause places it.
void PauseMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool DeviceAt(int ms, const char* host, int port) {
  if (!ZRCliCreateDevConnect("", host, port, "admin", "admin")) return false;
  PauseMs(ms);
  return true;
}

void ExitFromSignal(int) { std::exit(0); }

// SIGUSR1 asks for the exit; the main thread's next start or join of a thread
// inside a library call raises SIGUSR2, whose handler exits. A signal landing
// at a random moment may interrupt malloc, whose lock the exit handlers then
// wait for, as exit from any signal handler may: no library can help that.
std::atomic<bool> g_exit_asked{false};
pthread_t g_calling_thread;
void AskExit(int) { g_exit_asked = true; }
void ExitHereIfAsked() {
  if (pthread_equal(pthread_self(), g_calling_thread) && g_exit_asked.exchange(false)) raise(SIGUSR2);
}

// Library calls without end; READY after the first round.
[[noreturn]] void CallsUntilSignalled(const char* host, int port) {
  g_calling_thread = pthread_self();
  struct sigaction action = {};
  action.sa_handler = ExitFromSignal;
  sigaction(SIGUSR2, &action, nullptr);
  action.sa_handler = AskExit;
  sigaction(SIGUSR1, &action, nullptr);
  for (bool first = true;; first = false) {
    const ZRHandle device = ZRCliCreateDevConnect("", host, port, "admin", "admin");
    ZRCliGetVideoSourceCount(device);
    ZRCliReleaseDevConnect(device);
    ZRCliUnInit();
    ZRCliInit();
    ZRCliSetCallback(&Events::Callback, g_events);
    if (first) {
      // The test reads no more than this line, and may end the process as
      // soon as it has it: from then on the output goes nowhere.
      std::fflush(stdout);
      const int line = dup(1);
      const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (line < 0 || null < 0 || dup2(null, 1) < 0) std::_Exit(2);
      close(null);
      static const char kReady[] = "READY\n";
      if (write(line, kReady, sizeof kReady - 1) < 0) std::_Exit(2);
      close(line);
    }
  }
}

// LeakSanitizer's check at exit hangs in a child of fork of a process with
// threads (its own limitation, with or without this library): the child of
// the fork states goes without it. Read by the sanitizer's runtime, when there
// is one.
bool g_in_fork_child = false;

}  // namespace

extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() { return g_in_fork_child ? 1 : 0; }

namespace {

// A child of fork: "play" calls ZRCliStartPlayUrl, then it exits; the parent
// waits at most 2 s for it.
bool ForkedChildEnds(const std::string& mode, const char* url) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    g_in_fork_child = true;
    if (mode == "play" && ZRCliStartPlayUrl(url, "", "", "", 0) != 0) std::_Exit(3);
    std::exit(0);
  }
  int status = 0;
  for (int waited = 0; waited < 2000; waited += 10) {
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    PauseMs(10);  // a bounded poll of the child's end
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return false;
}

// True once the play has drawn a picture after the call: a snapshot is
// taken from one.
bool Drawn(Events& events, ZRHandle play) {
  events.Forget(play, ZR_EV_SNAPSHOT_WRITTEN);
  const std::string snapshot = "/tmp/zr-exit-child-" + std::to_string(getpid()) + ".jpg";
  ZRCliCapturePic(play, snapshot.c_str());
  const bool drawn = events.Wait(play, ZR_EV_SNAPSHOT_WRITTEN, 1) == 0;
  unlink(snapshot.c_str());
  return drawn;
}

// The play's window stays open to the end, as the play draws into it.
Display* display = nullptr;
Window the_window = 0;
ZRHandle the_play = 0;

// Exit handlers, registered before ZRCliInit so that they run after the GL
// libraries' own: each lets the play go on to a new picture within the exit,
// then ends it.
void DrawThenEndTheLibrary() {
  if (the_play) Drawn(*g_events, the_play);
  ZRCliUnInit();
}

void DrawThenStopThePlay() {
  if (!the_play) return;
  Drawn(*g_events, the_play);
  ZRCliStopPlay(the_play);
}

bool Play(Events& events, const char* url) {
  display = XOpenDisplay(nullptr);
  if (!display) return false;
  the_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 240, 0, 0, 0);
  XMapWindow(display, the_window);
  XFlush(display);
  const ZRHandle play = ZRCliStartPlayUrl(url, "", "", "", static_cast<intptr_t>(the_window));
  if (!play || events.Wait(play, CB_RES_STARTPLAY) != 0 || events.Wait(play, ZR_EV_RENDER_OPENED) != 0)
    return false;
  the_play = play;
  return Drawn(events, play);
}

void ExitOnSignal(int) { std::exit(0); }

// Set while the main thread stops the play whose release is to be signalled.
std::atomic<bool> g_signal_in_gl_release{false};
pthread_t g_main_thread;

// Ends the process from a signal handler while the main thread is inside
// ZRCliStopPlay, in the renderer's GL use (see glXDestroyContext below). The
// signal is raised there rather than sent at a random moment: one landing
// inside malloc leaves the allocator's lock held for the exit handlers, as
// exit from any signal handler may, which no library can help.
void StopWithSignalInRelease() {
  std::signal(SIGTERM, ExitOnSignal);
  g_main_thread = pthread_self();
  std::printf("READY\n");
  std::fflush(stdout);
  g_signal_in_gl_release = true;
  ZRCliStopPlay(the_play);
  // Still here: the stop released no GL context on this thread.
  std::_Exit(3);
}

bool Cloud(Events& events, const char* url, const char* user, const char* password, const char* key,
           const char* secret) {
  ZRCCloudLogin(url, user, password, key, secret);
  return events.Wait(0, ZR_CLOUD_LOGIN) == 0;
}

bool P2p(Events& events, const char* peer) {
  const ZRHandle tunnel = ZRCCreateDeviceP2P(peer, "127.0.0.1", 0, "admin", "secret");
  if (!tunnel || events.Wait(tunnel, ZR_EV_P2P_TUNNEL) != 1) return false;
  if (ZRCStartGetDeviceInfo(tunnel) != 0 || events.Wait(tunnel, ZR_EV_DEVICE_INFO) != 0) return false;
  const ZRHandle device = ZRCliCreateDevConnect(peer, "127.0.0.1", 80, "admin", "secret");
  return device && events.Wait(device, ZR_EV_P2P_TUNNEL) == 1;
}

// Arguments: HOST PORT URL CLOUDURL USER PASSWORD KEY SECRET PEER.
bool Everything(Events& events, int ms, char** args, int count) {
  if (count < 9) return false;
  ZRCliCreateDevConnect("", args[0], std::atoi(args[1]), "admin", "admin");
  display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 240, 0, 0, 0);
  XMapWindow(display, window);
  XFlush(display);
  the_play = ZRCliStartPlayUrl(args[2], "", "", "", static_cast<intptr_t>(window));
  ZRCCloudLogin(args[3], args[4], args[5], args[6], args[7]);
  const ZRHandle tunnel = ZRCCreateDeviceP2P(args[8], "127.0.0.1", 0, "admin", "secret");
  ZRCStartGetDeviceInfo(tunnel);
  ZRCliCreateDevConnect(args[8], "127.0.0.1", 80, "admin", "secret");
  ZRCliSearchDevice([](void*, intptr_t, int, int, int, const void*, int) {}, &events);
  PauseMs(ms);
  return the_play != 0;
}

}  // namespace

// The library's thread starts and joins reach these first (see
// CallsUntilSignalled).
extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                                                      void* (*start)(void*), void* arg) {
  static const auto real = reinterpret_cast<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>(
      dlsym(RTLD_NEXT, "pthread_create"));
  ExitHereIfAsked();
  return real(thread, attr, start, arg);
}

extern "C" __attribute__((visibility("default"))) int pthread_join(pthread_t thread, void** result) {
  static const auto real = reinterpret_cast<int (*)(pthread_t, void**)>(dlsym(RTLD_NEXT, "pthread_join"));
  ExitHereIfAsked();
  return real(thread, result);
}

// A library thread's X connection is being opened when the process exits.
// libXau frees the authority file name every open reads (a buffer of its
// own) from its exit handler, registered with the process's first open: a
// handler registered just after that open runs just before libXau's, and no
// library thread may be opening a connection by then.
std::atomic<bool> g_hold_x_open{false};
std::atomic<bool> g_x_open_held{false};
std::atomic<bool> g_x_opening{false};
pthread_t g_first_thread;

void CheckNoConnectionBeingOpened() {
  if (!g_x_opening) return;
  std::fprintf(stderr, "libXau frees its authority file name under a connection being opened\n");
  std::_Exit(5);
}

extern "C" __attribute__((visibility("default"))) xcb_connection_t* xcb_connect(const char* name, int* screen) {
  static const auto real = reinterpret_cast<xcb_connection_t* (*)(const char*, int*)>(dlsym(RTLD_NEXT, "xcb_connect"));
  const bool hold = !pthread_equal(pthread_self(), g_first_thread) && g_hold_x_open.exchange(false);
  if (!hold) return real(name, screen);
  g_x_opening = true;
  g_x_open_held = true;
  PauseMs(300);  // the exit begins meanwhile: the behaviour under test
  xcb_connection_t* c = real(name, screen);
  g_x_opening = false;
  return c;
}

// The library's calls reach this one first: on the main thread, inside the
// stop that StopWithSignalInRelease makes, it raises the signal.
extern "C" __attribute__((visibility("default"))) void glXDestroyContext(Display* dpy, GLXContext ctx) {
  static const auto real = reinterpret_cast<void (*)(Display*, GLXContext)>(dlsym(RTLD_NEXT, "glXDestroyContext"));
  if (pthread_equal(pthread_self(), g_main_thread) && g_signal_in_gl_release.exchange(false)) raise(SIGTERM);
  real(dpy, ctx);
}

int main(int argc, char** argv) {
  if (const char* path = std::getenv("ZR_EXIT_CHILD_STDERR")) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || dup2(fd, 2) < 0) return Failed(std::string("stderr to ") + path);
    close(fd);
  }
  const std::string state = argc > 1 ? argv[1] : "";
  g_first_thread = pthread_self();
  // The process's first X connection, before the library's: the check runs
  // after the library's exit handlers and just before libXau's.
  if (state == "x_open_at_exit") {
    static Display* first = XOpenDisplay(nullptr);  // kept to the end, as the play's window is
    if (!first) return Failed("no display");
    std::atexit(CheckNoConnectionBeingOpened);
  }
  const auto arg = [&](int i) { return i < argc ? argv[i] : ""; };
  if (state == "play_uninit_at_exit") std::atexit(DrawThenEndTheLibrary);
  if (state == "play_stopped_at_exit") std::atexit(DrawThenStopThePlay);
  g_events = new Events;
  ZRCliInit();
  ZRCliSetCallback(&Events::Callback, g_events);
  bool reached = false;
  if (state == "idle") {
    reached = true;
  } else if (state == "device") {
    reached = Device(*g_events, arg(2), std::atoi(arg(3)));
  } else if (state == "device_at") {
    reached = DeviceAt(std::atoi(arg(2)), arg(3), std::atoi(arg(4)));
  } else if (state == "everything") {
    reached = Everything(*g_events, std::atoi(arg(2)), argv + 3, argc - 3);
  } else if (state == "signal_in_call") {
    CallsUntilSignalled(arg(2), std::atoi(arg(3)));
  } else if (state == "fork_exit" || state == "fork_play") {
    reached = Play(*g_events, arg(2));
    if (reached && !ForkedChildEnds(state.substr(5), arg(2))) return Failed("the child of fork did not end within 2 s");
  } else if (state == "x_open_at_exit") {
    reached = Play(*g_events, arg(2));
    g_hold_x_open = true;
    for (int waited = 0; reached && !g_x_open_held && waited < 10000; waited += 10) PauseMs(10);
    reached = reached && g_x_open_held;
  } else if (state == "play" || state == "play_opengl" || state == "play_uninit_at_exit" ||
             state == "play_stopped_at_exit" ||
             state == "play_signal_in_stop") {  // the display decides how it draws
    reached = Play(*g_events, arg(2));
  } else if (state == "cloud") {
    reached = Cloud(*g_events, arg(2), arg(3), arg(4), arg(5), arg(6));
  } else if (state == "p2p") {
    reached = P2p(*g_events, arg(2));
  } else {
    return Failed("unknown state " + state);
  }
  if (!reached) return Failed(state);
  if (state == "play_signal_in_stop") StopWithSignalInRelease();
  std::printf("READY\n");
  std::fflush(stdout);
  return 0;  // without ZRCliUnInit
}
