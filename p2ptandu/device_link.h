#pragma once
// One TCP connection to a device's command service (a local port that the P2P
// service forwards to the device, or the service itself on this host): JSON
// objects as single lines each way. Every wait is bounded; Cancel() from
// another thread ends a wait at once.
#include <atomic>
#include <memory>
#include <string>

#include <cjson/cJSON.h>

namespace p2ptandu {

struct JsonDelete {
  void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDelete>;

// Codes of the device calls, also used as event statuses. 1 is a refused
// login; the negative ones are written in P2PTandu.h.
enum DeviceResult {
  kDeviceOk = 0,
  kDeviceRefused = 1,
  kDeviceBadArgument = -1,
  kDeviceUnreachable = -2,
  kDeviceNoAnswer = -3,
  kDeviceStopped = -4,
  kDeviceBadReply = -5,
  kDeviceNotLoggedIn = -6,
  kDeviceRejected = -7,
};

// Longest reply line taken from a device.
constexpr size_t kMaxDeviceLine = 65536;

class DeviceLink {
 public:
  explicit DeviceLink(int port) : port_(port) {}
  ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // kDeviceOk, kDeviceUnreachable or kDeviceStopped.
  int Open(int timeout_ms);
  // Writes the object as one compact line.
  int Send(const cJSON* request);
  // The next object line: kDeviceOk, kDeviceNoAnswer (time-out), kDeviceStopped,
  // kDeviceUnreachable (closed) or kDeviceBadReply (not a JSON object, too long).
  int Receive(Json* out, int timeout_ms);
  // Ends the current and every later wait (kDeviceStopped).
  void Cancel();
  bool cancelled() const { return cancelled_.load(); }

 private:
  int port_;
  std::atomic<int> fd_{-1};
  std::atomic<bool> cancelled_{false};
  std::string pending_;
};

}  // namespace p2ptandu
