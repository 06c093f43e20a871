/*
 * Starts a private Xvfb that writes its chosen display number on descriptor 3, reads that line and
 * points DISPLAY at it; the destructor restores or unsets the previous DISPLAY before stopping the
 * server.
 */
#include "tests/support/own_xvfb.h"

#include "tests/support/sim_process.h"

#include <unistd.h>

#include <cstdlib>

namespace zrtest {

namespace {
constexpr const char* kXvfb = "/usr/bin/Xvfb";
constexpr int kDisplayFd = 3;
}  // namespace

OwnXvfb::OwnXvfb(const std::vector<std::string>& extra) {
  if (access(kXvfb, X_OK) != 0) return;
  // -noreset: the server keeps going when its last client leaves.
  std::vector<std::string> args = {kXvfb, "-displayfd", std::to_string(kDisplayFd), "-screen", "0",
                                   "1280x1024x24", "-nolisten", "tcp", "-noreset"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::string line;
  pid_ = StartChildForLine(args, kDisplayFd, true, 10, &line);
  // The number is -1 only when the child did not start; Stop then resets pid_ so ok() reports
  // false.
  const int number = pid_ > 0 ? std::atoi(line.c_str()) : -1;
  if (number < 0) {
    Stop();
    return;
  }
  name_ = ":" + std::to_string(number);
  if (const char* d = std::getenv("DISPLAY")) {
    had_display_ = true;
    previous_display_ = d;
  }
  setenv("DISPLAY", name_.c_str(), 1);
}

OwnXvfb::~OwnXvfb() {
  // DISPLAY was changed only when a name was set, so a failed start leaves the environment alone.
  if (!name_.empty()) {
    if (had_display_)
      setenv("DISPLAY", previous_display_.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  Stop();
}

void OwnXvfb::Stop() {
  StopChild(pid_);
  pid_ = -1;
}

}  // namespace zrtest
