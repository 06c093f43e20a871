#pragma once
// The simulated camera's RTSP server (tools/simcam/rtsp_server.py), running
// until destroyed.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "tests/support/sim_process.h"

namespace zrtest {

// True when /usr/bin/python3 with GStreamer's RTSP server bindings is there.
inline bool HaveSimRtsp() {
  return access("/usr/bin/python3", X_OK) == 0 &&
         std::system("/usr/bin/python3 -c 'import gi; gi.require_version(\"GstRtspServer\", \"1.0\")' "
                     ">/dev/null 2>&1") == 0;
}

class SimRtsp {
public:
  // port() is 0 when the server did not get ready within 30 s.
  explicit SimRtsp(const std::vector<std::string>& extra) {
    process_.Start("tools/simcam/rtsp_server.py", extra, 30);
  }
  int port() const { return process_.port(); }
  std::string url(const std::string& path) const {
    return "rtsp://127.0.0.1:" + std::to_string(port()) + path;
  }
  // The camera goes at once: every connection closed, the port refused.
  void Vanish() const { process_.Signal(SIGUSR1); }

private:
  SimProcess process_;
};

// One server for the whole program, started on first use with the first
// call's arguments and stopped at exit; null when it is not available or did
// not start.
inline SimRtsp* SharedSimRtsp(const std::vector<std::string>& extra) {
  static std::unique_ptr<SimRtsp> server = [&extra] {
    std::unique_ptr<SimRtsp> s;
    if (HaveSimRtsp()) s.reset(new SimRtsp(extra));
    return s;
  }();
  return server && server->port() > 0 ? server.get() : nullptr;
}

}  // namespace zrtest
