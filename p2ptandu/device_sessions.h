#pragma once
// What the library knows of each device a handle logged in to (the local port
// of its command service, the login token and how many logins are not yet
// undone), and the device requests in progress, so that StopDevice and Stop
// can end them at once.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "p2ptandu/device_link.h"

namespace p2ptandu {

struct DeviceLogin {
  int port = 0;
  std::string token;
  int count = 0;
  std::string user, password;  // for the device's streams
  bool forwarded = false;      // the port is a connection forwarded by the P2P service
};

class DeviceSessions {
 public:
  using Key = std::pair<int, std::string>;  // handle, device key

  // Registers a request's link; false (and nothing registered) when the
  // handle is being stopped.
  bool Track(const Key& key, const std::shared_ptr<DeviceLink>& link);
  void Untrack(const Key& key, const std::shared_ptr<DeviceLink>& link);
  // Ends every request of the device now in progress.
  void CancelDevice(const Key& key);
  // Ends the handle's requests and refuses new ones until Reopen.
  void CancelHandle(int handle);
  void Reopen(int handle);

  void AddLogin(const Key& key, const DeviceLogin& login, std::string* replaced);
  // Lowers the count; the token when the last login went (empty otherwise).
  bool RemoveLogin(const Key& key, int* port, std::string* last_token);
  bool Login(const Key& key, DeviceLogin* out) const;
  void ForgetHandle(int handle);

 private:
  mutable std::mutex mu_;
  std::multimap<Key, std::shared_ptr<DeviceLink>> active_;
  std::map<Key, DeviceLogin> logins_;
  std::map<int, bool> stopping_;
};

}  // namespace p2ptandu
