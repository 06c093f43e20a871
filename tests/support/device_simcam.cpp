/*
 * Runs the camera simulator tools/simcam/simcam.py as a child process that writes a JSON-lines log
 * into a fresh temporary directory, and reads that log back to learn what the simulator did. Start
 * must come before any log reader, since it sets the log path; Stop ends the process and removes
 * the log and its directory, and Start calls it first, so a SimCam can be restarted. GoAway and
 * ComeBack signal the process and then wait for the matching "event" line. EventLog stores
 * callback events under one mutex and wakes its waiters on each Add, so WaitFor and WaitCode
 * re-check their condition as events arrive.
 */
#include "tests/support/device_simcam.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/wait_until.h"

namespace zrtest {

namespace {
constexpr const char* kPython = "/usr/bin/python3";
// Numbers each log file within the process, so logs from successive starts get different names.
std::atomic<int> log_counter{0};
}  // namespace

bool SimCamAvailable() { return access(kPython, X_OK) == 0; }

bool SimCam::Start(const std::vector<std::string>& extra) {
  // Releases any earlier process and directory, so calling Start twice does not leave the first
  // child behind.
  Stop();
  char dir[] = "/tmp/zr_simcam_XXXXXX";
  // mkdtemp fills in the XXXXXX in place; if it fails, dir_ is still empty and Stop later has
  // nothing to remove.
  if (!mkdtemp(dir)) return false;
  dir_ = dir;
  log_ = dir_ + "/log" + std::to_string(log_counter++) + ".jsonl";
  std::vector<std::string> args = {"--log", log_};
  args.insert(args.end(), extra.begin(), extra.end());
  // A failed start still removes the directory just made; unlink of a log that was never written
  // simply fails.
  if (!process_.Start("tools/simcam/simcam.py", args, 15)) {
    Stop();
    return false;
  }
  port_ = process_.port();
  return true;
}

void SimCam::Stop() {
  process_.Stop();
  port_ = 0;
  // An empty dir_ means nothing was made, which keeps repeated Stop calls harmless.
  if (!dir_.empty()) {
    unlink(log_.c_str());
    rmdir(dir_.c_str());
    dir_.clear();
  }
}

// The simulator logs the change once it is made (listener closed or open
// again); the signal only asks for it.
void SimCam::GoAway() { SignalAndWait(SIGUSR1, "offline"); }

void SimCam::ComeBack() { SignalAndWait(SIGUSR2, "online"); }

void SimCam::SignalAndWait(int signal, const std::string& event) {
  // Counted before the signal, so an earlier line for the same event is not taken as the answer;
  // the wait gives up after 10 s either way.
  const size_t before = Lines("event", event).size();
  process_.Signal(signal);
  WaitUntil([&] { return Lines("event", event).size() > before; }, 10000);
}

std::vector<std::string> SimCam::LogLines(const std::string& op) const { return Lines("op", op); }

std::vector<std::string> SimCam::Lines(const std::string& key, const std::string& value) const {
  std::vector<std::string> lines;
  std::ifstream in(log_);
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  // The two needles accept both spacings, for example key "op" and value "get" match both "op":
  // "get" and "op":"get".
  std::string needle = "\"" + key + "\": \"" + value + "\"";
  std::string needle2 = "\"" + key + "\":\"" + value + "\"";
  // Only whole lines: the simulator may be writing the last one right now.
  size_t start = 0;
  // A last line without its newline is skipped, because it may be only partly written.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (line.find(needle) != std::string::npos || line.find(needle2) != std::string::npos)
      lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> SimCam::WaitLogLines(const std::string& op, size_t count, int ms) const {
  std::vector<std::string> lines;
  WaitUntil(
      [&] {
        lines = LogLines(op);
        return lines.size() >= count;
      },
      ms);
  return lines;
}

// Finds "key": with no space before the colon, skips spaces after it and parses a number; for the
// line {"t": 1.5} and key "t" it gives 1.5, and it gives NAN when the key is missing or no number
// follows.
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
  // Null data or a length of zero or less is stored as empty text.
  if (data && length > 0) text.assign(static_cast<const char*>(data), static_cast<size_t>(length));
  std::lock_guard<std::mutex> hold(mutex_);
  events_.push_back({handle, code, status, text});
  changed_.notify_all();
}

bool EventLog::WaitFor(const std::function<bool(const std::vector<DevEvent>&)>& pred, int ms) {
  std::unique_lock<std::mutex> hold(mutex_);
  // The predicate runs while mutex_ is held, so it must not call Snapshot, Of or Size, which lock
  // the same non-recursive mutex.
  return changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return pred(events_); });
}

// `from` skips events before that index, so a caller can pass Size() taken before an action and
// match only what came after it.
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

std::vector<DevEvent> EventLog::Of(intptr_t handle, size_t from) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<DevEvent> out;
  for (size_t i = from; i < events_.size(); i++)
    if (events_[i].handle == handle) out.push_back(events_[i]);
  return out;
}

size_t EventLog::Size() {
  std::lock_guard<std::mutex> hold(mutex_);
  return events_.size();
}

}  // namespace zrtest
