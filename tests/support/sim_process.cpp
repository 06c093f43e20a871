#include "tests/support/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace zrtest {

namespace {
constexpr char kPython[] = "/usr/bin/python3";
}

bool SimProcess::Start(const std::string& script, const std::vector<std::string>& extra,
                       int ready_seconds) {
  using Clock = std::chrono::steady_clock;
  Stop();
  std::vector<std::string> args = {kPython, std::string(ZR_SOURCE_DIR) + "/" + script, "--host",
                                   "127.0.0.1", "--port", "0"};
  args.insert(args.end(), extra.begin(), extra.end());
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  pid_ = fork();
  if (pid_ < 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  if (pid_ == 0) {
    dup2(out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kPython, argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string line;
  const auto end = Clock::now() + std::chrono::seconds(ready_seconds);
  while (Clock::now() < end && line.find('\n') == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    if (read(out[0], &c, 1) != 1) break;
    line += c;
  }
  close(out[0]);
  int port = 0;
  if (std::sscanf(line.c_str(), "READY %*s %d", &port) != 1 || port <= 0) {
    Stop();
    return false;
  }
  port_ = port;
  return true;
}

void SimProcess::Stop() {
  using Clock = std::chrono::steady_clock;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (Clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  pid_ = -1;
  port_ = 0;
}

void SimProcess::Signal(int signal_number) const {
  if (pid_ > 0) kill(pid_, signal_number);
}

}  // namespace zrtest
