#pragma once
// An Xvfb of the test's own, for displays that lack an extension: it picks a
// free display number itself (-displayfd), and is stopped (SIGTERM, SIGKILL
// after 5 s) and reaped when destroyed. While it lives, $DISPLAY names it.
#include <sys/types.h>

#include <string>
#include <vector>

namespace zrtest {

class OwnXvfb {
public:
  // extra: more server arguments, e.g. {"-extension", "GLX"}. ok() is false,
  // with nothing left running, when Xvfb is missing or not ready in 10 s.
  explicit OwnXvfb(const std::vector<std::string>& extra);
  ~OwnXvfb();
  OwnXvfb(const OwnXvfb&) = delete;
  OwnXvfb& operator=(const OwnXvfb&) = delete;

  bool ok() const { return pid_ > 0; }
  const std::string& name() const { return name_; }  // ":N"

private:
  void Stop();
  pid_t pid_ = -1;
  std::string name_;
  std::string previous_display_;
  bool had_display_ = false;
};

}  // namespace zrtest
