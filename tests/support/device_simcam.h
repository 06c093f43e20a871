#pragma once
// The simulated ONVIF camera (tools/simcam) as a child process of a test, and
// a recorder of device events.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/sim_process.h"

namespace zrtest {

// True when /usr/bin/python3 exists (the simulator's interpreter).
bool SimCamAvailable();

class SimCam {
public:
  SimCam() = default;
  ~SimCam() { Stop(); }
  SimCam(const SimCam&) = delete;
  SimCam& operator=(const SimCam&) = delete;

  // Starts simcam.py on 127.0.0.1, port 0, logging to a fresh file, with the
  // extra arguments; waits at most 15 s for its READY line.
  bool Start(const std::vector<std::string>& extra = {});
  // SIGTERM, then SIGKILL after 5 s; always reaped. The log goes with it.
  void Stop();
  // The device goes away (connects refused) / comes back on the same port.
  // Each returns once the simulator logged the change (at most 10 s).
  void GoAway();
  void ComeBack();

  int port() const { return port_; }
  const std::string& log_path() const { return log_; }
  // The log's lines whose "op" is the given operation, as raw JSON texts.
  std::vector<std::string> LogLines(const std::string& op) const;
  // The simulator logs a request after it has sent the reply, so a test that
  // saw the reply's effect waits (bounded) for the line: the lines of `op`
  // once there are at least `count`, or all there are after `ms`.
  std::vector<std::string> WaitLogLines(const std::string& op, size_t count, int ms) const;

private:
  // The log's lines whose `key` field is the text `value`.
  std::vector<std::string> Lines(const std::string& key, const std::string& value) const;
  void SignalAndWait(int signal, const std::string& event);

  SimProcess process_;
  int port_ = 0;
  std::string dir_;
  std::string log_;
};

// A number field of a flat JSON line ("pan": 0.5); NaN when absent.
double JsonNumber(const std::string& line, const std::string& key);

struct DevEvent {
  intptr_t handle;
  int code;
  int status;
  std::string text;
};

// Collects events from any thread; waits are bounded.
class EventLog {
public:
  void Add(intptr_t handle, int code, int status, const void* data, int length);
  // Waits until `pred` holds over the events so far; false after the time-out.
  bool WaitFor(const std::function<bool(const std::vector<DevEvent>&)>& pred, int ms);
  // Waits for an event of the code for the handle (from index `from` on).
  bool WaitCode(intptr_t handle, int code, int ms, size_t from = 0);
  std::vector<DevEvent> Snapshot();
  // The handle's events from index `from` of all events on.
  std::vector<DevEvent> Of(intptr_t handle, size_t from = 0);
  size_t Size();

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DevEvent> events_;
};

}  // namespace zrtest
