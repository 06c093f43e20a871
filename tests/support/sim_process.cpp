#include "tests/support/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "tests/support/wait_until.h"

namespace zrtest {

namespace {
constexpr char kPython[] = "/usr/bin/python3";
}

pid_t StartChildForLine(const std::vector<std::string>& args, int line_fd, bool quiet,
                        int seconds, std::string* line) {
  using Clock = std::chrono::steady_clock;
  // Everything the child needs is made before the fork: between fork and exec
  // a child of a threaded process may not allocate (another thread may have
  // held the allocator's lock at the fork; seen as a child hung before exec).
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return -1;
  }
  if (pid == 0) {
    if (quiet) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
    }
    dup2(out[1], line_fd);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  line->clear();
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end && line->find('\n') == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    if (read(out[0], &c, 1) != 1) break;
    *line += c;
  }
  close(out[0]);
  if (line->find('\n') == std::string::npos) {
    StopChild(pid);
    return -1;
  }
  return pid;
}

bool SimProcess::Start(const std::string& script, const std::vector<std::string>& extra,
                       int ready_seconds) {
  Stop();
  std::vector<std::string> args = {kPython, std::string(ZR_SOURCE_DIR) + "/" + script, "--host",
                                   "127.0.0.1", "--port", "0"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::string line;
  pid_ = StartChildForLine(args, 1, false, ready_seconds, &line);
  int port = 0;
  if (pid_ <= 0 || std::sscanf(line.c_str(), "READY %*s %d", &port) != 1 || port <= 0) {
    Stop();
    return false;
  }
  port_ = port;
  return true;
}

void StopChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Reaped (or not ours to reap) within 5 s, else killed and reaped now.
  if (!WaitUntil([pid] { return waitpid(pid, nullptr, WNOHANG) != 0; }, 5000)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

void SimProcess::Stop() {
  StopChild(pid_);
  pid_ = -1;
  port_ = 0;
}

void SimProcess::Signal(int signal_number) const {
  if (pid_ > 0) kill(pid_, signal_number);
}

}  // namespace zrtest
