#pragma once
// A simulator of tools/simcam run by /usr/bin/python3 as a child of the test:
// started on 127.0.0.1 with port 0, ready once it printed "READY host port",
// stopped with SIGTERM (SIGKILL after 5 s) and always reaped.
#include <sys/types.h>

#include <string>
#include <vector>

namespace zrtest {

// Starts args[0] (an absolute path) with args, its file descriptor line_fd
// (1 for its output) a pipe and the other standard outputs left as they are
// unless quiet (then /dev/null), and reads one line from the pipe: -1 with
// nothing left running when no whole line came within `seconds`.
pid_t StartChildForLine(const std::vector<std::string>& args, int line_fd, bool quiet,
                        int seconds, std::string* line);

// Stops a child: SIGTERM, SIGKILL after 5 s; always reaped. Nothing for pid <= 0.
void StopChild(pid_t pid);

class SimProcess {
public:
  SimProcess() = default;
  ~SimProcess() { Stop(); }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // script is relative to the source tree (e.g. "tools/simcam/simcam.py").
  // False, with nothing left running, when no READY line came in time.
  bool Start(const std::string& script, const std::vector<std::string>& extra, int ready_seconds);
  void Stop();
  void Signal(int signal_number) const;
  int port() const { return port_; }
  bool running() const { return pid_ > 0; }

private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zrtest
