#pragma once
// A camera on the far side of a test's namespaces that answers LAN binds in
// its own way: to every "c2d.bind_user" datagram it answers, by unicast to
// the sender and after `delay_ms`, {"msg": "c2d.bind_user", "res": <res>,
// "dev_id": <id>, "sess": <the request's>} with whatever "res" the test gives
// (-99 included). Its
// socket is made inside the namespace; a thread of its own serves it until
// the object is destroyed.
#include <atomic>
#include <string>
#include <thread>

namespace zrtest {

class HostileLanDevice {
public:
  HostileLanDevice(const std::string& ns, std::string id, int res, int delay_ms);
  ~HostileLanDevice();
  HostileLanDevice(const HostileLanDevice&) = delete;
  HostileLanDevice& operator=(const HostileLanDevice&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Binds answered so far.
  int answered() const { return answered_.load(); }

private:
  void Serve();

  std::string id_;
  int res_;
  int delay_ms_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

}  // namespace zrtest
