#pragma once
// Alarm listeners: one connection per handle, device and channel that the
// device keeps open and pushes its alarms on; each becomes event 0x102.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "p2ptandu/device_link.h"
#include "p2ptandu/device_sessions.h"

namespace p2ptandu {

class Alarms {
 public:
  using Key = std::tuple<int, std::string, int>;  // handle, device key, channel
  // Called on the listener's thread for each alarm (text) and, with an empty
  // text and a code, when the device ends the listening.
  using Report = std::function<void(const Key&, int code, const std::string& text)>;

  ~Alarms() { StopWhere([](const Key&) { return true; }); }
  // kDeviceOk once the device accepted; else the code (nothing left running).
  // A listener that runs already answers kDeviceOk; one the device ended is
  // replaced. The start is one of the
  // device's requests in `sessions` (StopDevice and Stop end it).
  int Start(const Key& key, int port, const std::string& token, DeviceSessions& sessions,
            Report report);
  // Returns once the listener's thread ended; an unknown listener is ignored.
  void Stop(const Key& key);
  void StopHandle(int handle);

 private:
  struct Listener {
    std::shared_ptr<DeviceLink> link;
    std::shared_ptr<std::atomic<bool>> ended;
    std::thread thread;
  };
  void StopWhere(const std::function<bool(const Key&)>& pick);

  std::mutex mu_;
  std::map<Key, Listener> listeners_;
};

}  // namespace p2ptandu
