/*
 * Starts the RTSP server script as a child process with its stdout on a pipe, reads the port from
 * the first line it prints, and on destruction stops it with SIGTERM, then SIGKILL after 5 s.
 * HaveSimRtsp checks that python3 exists and can load the GstRtspServer 1.0 bindings.
 */
#pragma once
// Runs the simulated camera's RTSP server (tools/simcam/rtsp_server.py) for
// the client-manager tests until destroyed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace zrtest {

inline bool HaveSimRtsp() {
  return access("/usr/bin/python3", X_OK) == 0 &&
         std::system("/usr/bin/python3 -c 'import gi; gi.require_version(\"GstRtspServer\", \"1.0\")' "
                     ">/dev/null 2>&1") == 0;
}

class SimRtsp {
public:
  // port() is 0 when the server did not get ready within 30 s.
  explicit SimRtsp(const std::vector<std::string>& extra) {
    using Clock = std::chrono::steady_clock;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    std::string script = std::string(ZR_SOURCE_DIR) + "/tools/simcam/rtsp_server.py";
    // Port 0 leaves the choice of port to the server; the port actually used is read back from its
    // READY line.
    std::vector<std::string> args = {"/usr/bin/python3", script, "--host", "127.0.0.1", "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ == 0) {
      // dup2 clears close-on-exec on fd 1, so only stdout stays connected to the pipe across
      // execv, while the O_CLOEXEC originals close.
      dup2(out[1], 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // With the parent's write end closed, read returns 0 once the child exits, ending the loop
    // early instead of waiting out the 30 s.
    close(out[1]);
    std::string line;
    auto end = Clock::now() + std::chrono::seconds(30);
    // Reads one byte at a time until a newline, polling in 100 ms steps so the deadline is
    // checked; a failed fork (pid_ -1) skips the loop.
    while (pid_ > 0 && Clock::now() < end && line.find('\n') == std::string::npos) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(out[0], &c, 1) != 1) break;
      line += c;
    }
    close(out[0]);
    unsigned port = 0;
    // For example, "READY x 8554" gives port 8554 with the second word skipped; any other line
    // leaves port_ at 0.
    if (sscanf(line.c_str(), "READY %*s %u", &port) == 1) port_ = static_cast<int>(port);
  }
  ~SimRtsp() {
    using Clock = std::chrono::steady_clock;
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    auto end = Clock::now() + std::chrono::seconds(5);
    // A result of 0 means the child is still running.
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (Clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  SimRtsp(const SimRtsp&) = delete;
  SimRtsp& operator=(const SimRtsp&) = delete;
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "rtsp://127.0.0.1:" + std::to_string(port_) + path;
  }

private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zrtest
