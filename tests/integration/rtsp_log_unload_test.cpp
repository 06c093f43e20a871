// FFmpeg's log callback is process-wide, and FFmpeg stays loaded when the
// library that set it is unloaded (a browser unloading the plug-in): FFmpeg's
// next log line must not call into the unloaded library, and a callback the
// application set meanwhile must stay its own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "tests/support/wait_until.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

extern "C" {
#include <libavutil/log.h>
}

namespace {

std::atomic<int> g_app_lines{0};

void AppLog(void*, int level, const char* format, va_list) {
  if (level <= AV_LOG_ERROR && std::strcmp(format, "application line\n") == 0) ++g_app_lines;
}

// Loads the library, starts and stops it (the start turns FFmpeg's log to
// the library's trace), lets `meanwhile` run while it is loaded, unloads it.
// False when the library stayed loaded (nothing then shows the fault).
bool StartStopUnload(void (*meanwhile)()) {
#ifdef __SANITIZE_ADDRESS__
  // What the library keeps for the life of the process (blocks made at its
  // load and start) stays behind when it is unloaded; this test is about the
  // log callback only.
  __lsan::ScopedDisabler kept_for_the_process;
#endif
  void* library = dlopen(ZR_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    ADD_FAILURE() << dlerror();
    return false;
  }
  auto init = reinterpret_cast<void (*)()>(dlsym(library, "ZRCliInit"));
  auto uninit = reinterpret_cast<void (*)()>(dlsym(library, "ZRCliUnInit"));
  if (!init || !uninit) {
    ADD_FAILURE() << "no ZRCliInit or ZRCliUnInit";
    dlclose(library);
    return false;
  }
  init();
  uninit();
  if (meanwhile) meanwhile();
  dlclose(library);
  void* still = dlopen(ZR_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD);
  if (still) {
    dlclose(still);
    ADD_FAILURE() << "the library stayed loaded after its last dlclose";
    return false;
  }
  return true;
}

// Runs `step` in a child process: true when it ended normally with 0.
bool RunsInChild(void (*step)()) {
  const pid_t child = fork();
  if (child == 0) {
    step();
    _exit(0);
  }
  if (child < 0) return false;
  int status = 0;
  bool ended = zrtest::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 20000);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(RtspLogUnload, FfmpegLogsThroughItsDefaultOnceTheLibraryIsUnloaded) {
  av_log_set_callback(av_log_default_callback);
  ASSERT_TRUE(StartStopUnload(nullptr));
  // Below the log level: FFmpeg's default prints nothing, but FFmpeg calls
  // whatever callback is set for every line.
  EXPECT_TRUE(RunsInChild([] { av_log(nullptr, AV_LOG_DEBUG, "after the unload\n"); }));
}

TEST(RtspLogUnload, ACallbackTheApplicationSetMeanwhileStays) {
  av_log_set_callback(av_log_default_callback);
  ASSERT_TRUE(StartStopUnload([] { av_log_set_callback(AppLog); }));
  g_app_lines = 0;
  av_log(nullptr, AV_LOG_ERROR, "application line\n");
  EXPECT_EQ(g_app_lines.load(), 1);
  av_log_set_callback(av_log_default_callback);
}

}  // namespace
