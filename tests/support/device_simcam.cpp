#include "tests/support/device_simcam.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zrtest {

namespace {
constexpr const char* kPython = "/usr/bin/python3";
std::atomic<int> log_counter{0};
}  // namespace

bool SimCamAvailable() { return access(kPython, X_OK) == 0; }

bool SimCam::Start(const std::vector<std::string>& extra) {
  Stop();
  char dir[] = "/tmp/zr_simcam_XXXXXX";
  if (!mkdtemp(dir)) return false;
  dir_ = dir;
  log_ = dir_ + "/log" + std::to_string(log_counter++) + ".jsonl";
  std::string script = std::string(ZR_SOURCE_DIR) + "/tools/simcam/simcam.py";
  std::vector<std::string> args = {kPython, script, "--host", "127.0.0.1", "--port", "0",
                                   "--log", log_};
  args.insert(args.end(), extra.begin(), extra.end());

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  if (pid == 0) {
    dup2(out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kPython, argv.data());
    _exit(127);
  }
  close(out[1]);
  pid_ = pid;
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (line.find('\n') == std::string::npos) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof(buf));
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  char host[64] = {};
  int port = 0;
  if (std::sscanf(line.c_str(), "READY %63s %d", host, &port) != 2 || port <= 0) {
    Stop();
    return false;
  }
  port_ = port;
  return true;
}

void SimCam::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 100 && !ended; i++) {
      ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended) usleep(50 * 1000);
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  if (!dir_.empty()) {
    unlink(log_.c_str());
    rmdir(dir_.c_str());
    dir_.clear();
  }
}

void SimCam::GoAway() {
  if (pid_ > 0) kill(pid_, SIGUSR1);
}

void SimCam::ComeBack() {
  if (pid_ > 0) kill(pid_, SIGUSR2);
}

std::vector<std::string> SimCam::LogLines(const std::string& op) const {
  std::vector<std::string> lines;
  std::ifstream in(log_);
  std::string line;
  std::string needle = "\"op\": \"" + op + "\"";
  std::string needle2 = "\"op\":\"" + op + "\"";
  while (std::getline(in, line))
    if (line.find(needle) != std::string::npos || line.find(needle2) != std::string::npos)
      lines.push_back(line);
  return lines;
}

double JsonNumber(const std::string& line, const std::string& key) {
  std::string k = "\"" + key + "\":";
  size_t at = line.find(k);
  if (at == std::string::npos) return NAN;
  at += k.size();
  while (at < line.size() && line[at] == ' ') at++;
  char* end = nullptr;
  double v = std::strtod(line.c_str() + at, &end);
  return end == line.c_str() + at ? NAN : v;
}

void EventLog::Add(intptr_t handle, int code, int status, const void* data, int length) {
  std::string text;
  if (data && length > 0) text.assign(static_cast<const char*>(data), static_cast<size_t>(length));
  std::lock_guard<std::mutex> hold(mutex_);
  events_.push_back({handle, code, status, text});
  changed_.notify_all();
}

bool EventLog::WaitFor(const std::function<bool(const std::vector<DevEvent>&)>& pred, int ms) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return pred(events_); });
}

bool EventLog::WaitCode(intptr_t handle, int code, int ms, size_t from) {
  return WaitFor(
      [&](const std::vector<DevEvent>& events) {
        for (size_t i = from; i < events.size(); i++)
          if (events[i].handle == handle && events[i].code == code) return true;
        return false;
      },
      ms);
}

std::vector<DevEvent> EventLog::Snapshot() {
  std::lock_guard<std::mutex> hold(mutex_);
  return events_;
}

std::vector<DevEvent> EventLog::Of(intptr_t handle) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<DevEvent> out;
  for (auto& e : events_)
    if (e.handle == handle) out.push_back(e);
  return out;
}

size_t EventLog::Size() {
  std::lock_guard<std::mutex> hold(mutex_);
  return events_.size();
}

}  // namespace zrtest
