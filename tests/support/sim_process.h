#pragma once
// A simulator of tools/simcam run by /usr/bin/python3 as a child of the test:
// started on 127.0.0.1 with port 0, ready once it printed "READY host port",
// stopped with SIGTERM (SIGKILL after 5 s) and always reaped.
#include <sys/types.h>

#include <string>
#include <vector>

namespace zrtest {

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
