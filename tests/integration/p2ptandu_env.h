#pragma once
// Helpers of the P2P client library's tests: a recorder of its events and the
// simulated camera peer (tools/p2psim/camera_peer.py) with its device-command
// service.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>

#include "p2ptandu/P2PTandu.h"
#include "tests/integration/p2p_test_env.h"
#include "tests/support/sim_process.h"

namespace tandutest {

struct Event {
  int handle, event, param, status;
  std::string text;
  int length;
  std::thread::id thread;
};

// Records every callback; `hook`, when set, runs inside the callback.
struct Events {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Event> seen;
  std::function<void(const Event&)> hook;

  static int Callback(void* user, int handle, int event, int param, int status, const char* text,
                      int len) {
    auto* self = static_cast<Events*>(user);
    Event e{handle, event, param, status, text ? std::string(text, len) : "", len,
            std::this_thread::get_id()};
    if (self->hook) self->hook(e);
    std::lock_guard<std::mutex> lock(self->mu);
    self->seen.push_back(e);
    self->cv.notify_all();
    return 0;
  }
  // The first event with that code after `from` events, waiting at most `ms`.
  bool Wait(int event, Event* out, int ms = 8000, size_t from = 0) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (size_t i = from; i < seen.size(); ++i)
        if (seen[i].event == event) {
          *out = seen[i];
          return true;
        }
      return false;
    });
  }
  size_t Count(int event) {
    std::lock_guard<std::mutex> lock(mu);
    size_t n = 0;
    for (const Event& e : seen) n += e.event == event;
    return n;
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mu);
    return seen.size();
  }
};

// A parsed JSON text, deleted with the holder.
struct Parsed {
  explicit Parsed(const std::string& text) : json(cJSON_Parse(text.c_str())) {}
  ~Parsed() { cJSON_Delete(json); }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  const cJSON* Get(const char* name) const { return cJSON_GetObjectItemCaseSensitive(json, name); }
  int Int(const char* name) const {
    const cJSON* v = Get(name);
    return cJSON_IsNumber(v) ? v->valueint : -999999;
  }
  std::string Str(const char* name) const {
    const cJSON* v = Get(name);
    return cJSON_IsString(v) ? v->valuestring : "";
  }
  cJSON* json;
};

// The simulated camera peer; its device-command service listens on
// device_port() on 127.0.0.1.
class CameraPeer {
 public:
  bool Start(const std::string& peer_id, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--bind", "127.0.0.1", "--server", "127.0.0.1:9",
                                     "--peer-id", peer_id};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!process_.Start("tools/p2psim/camera_peer.py", args, 15)) return false;
    Parsed state(p2ptest::Control(process_.port(), "{}"));
    const cJSON* device = state.Get("device");
    const cJSON* port = cJSON_GetObjectItemCaseSensitive(device, "port");
    device_port_ = cJSON_IsNumber(port) ? port->valueint : 0;
    return device_port_ > 0;
  }
  void Stop() { process_.Stop(); }
  // The device-command service's part of the state.
  int DeviceState(const char* name) {
    Parsed state(p2ptest::Control(process_.port(), "{}"));
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(state.Get("device"), name);
    return cJSON_IsNumber(v) ? v->valueint : -1;
  }
  // How many `msg` commands the device-command service has been sent so far.
  int CommandCount(const char* msg) {
    Parsed state(p2ptest::Control(process_.port(), "{}"));
    const cJSON* counts = cJSON_GetObjectItemCaseSensitive(state.Get("device"), "counts");
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(counts, msg);
    return cJSON_IsNumber(v) ? v->valueint : 0;
  }
  std::string Control(const std::string& json) { return p2ptest::Control(process_.port(), json); }
  int device_port() const { return device_port_; }

 private:
  zrtest::SimProcess process_;
  int device_port_ = 0;
};

// The device's reply to `command` replaced by `text` as it stands (null
// `text`: the device's own reply again).
inline std::string RawReply(const char* text, const char* command = "tandu.devinfo") {
  cJSON* control = cJSON_CreateObject();
  cJSON* raw = cJSON_AddObjectToObject(cJSON_AddObjectToObject(control, "device"), "raw");
  if (text) cJSON_AddStringToObject(raw, command, text);
  else cJSON_AddNullToObject(raw, command);
  char* printed = cJSON_PrintUnformatted(control);
  std::string out = printed;
  cJSON_free(printed);
  cJSON_Delete(control);
  return out;
}

// A port on 127.0.0.1 where nothing listens (bound, then released).
inline int UnusedPort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

}  // namespace tandutest
