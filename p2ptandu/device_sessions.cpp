/*
 * Keeps, under one mutex, the links of device requests in progress, the counted logins and a
 * stopping flag per handle. Track refuses new links while CancelHandle's flag is set, until Reopen
 * or ForgetHandle clears it.
 */
#include "p2ptandu/device_sessions.h"

namespace p2ptandu {

bool DeviceSessions::Track(const Key& key, const std::shared_ptr<DeviceLink>& link) {
  std::lock_guard<std::mutex> lock(mu_);
  auto stop = stopping_.find(key.first);
  if (stop != stopping_.end() && stop->second) return false;
  // A multimap, since several requests of the same device can run at once.
  active_.emplace(key, link);
  return true;
}

void DeviceSessions::Untrack(const Key& key, const std::shared_ptr<DeviceLink>& link) {
  std::lock_guard<std::mutex> lock(mu_);
  auto range = active_.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    // Only the given link is removed; the other requests of the key stay registered.
    if (it->second == link) {
      active_.erase(it);
      return;
    }
  }
}

void DeviceSessions::CancelDevice(const Key& key) {
  std::lock_guard<std::mutex> lock(mu_);
  auto range = active_.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) it->second->Cancel();
}

void DeviceSessions::CancelHandle(int handle) {
  std::lock_guard<std::mutex> lock(mu_);
  stopping_[handle] = true;
  for (auto& entry : active_)
    if (entry.first.first == handle) entry.second->Cancel();
}

void DeviceSessions::Reopen(int handle) {
  std::lock_guard<std::mutex> lock(mu_);
  stopping_.erase(handle);
}

void DeviceSessions::AddLogin(const Key& key, const DeviceLogin& made, std::string* replaced) {
  std::lock_guard<std::mutex> lock(mu_);
  // operator[] makes an empty login with count 0 for a first login.
  DeviceLogin& login = logins_[key];
  replaced->clear();
  if (login.count > 0 && login.port == made.port) *replaced = login.token;
  const int count = login.count;
  // The stored login is replaced whole, then its count is restored one higher.
  login = made;
  login.count = count + 1;
}

bool DeviceSessions::RemoveLogin(const Key& key, int* port, std::string* last_token) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = logins_.find(key);
  if (it == logins_.end() || it->second.count <= 0) return false;
  *port = it->second.port;
  last_token->clear();
  // The port is given back on every removal, the token only when the count reaches 0 and the entry
  // goes.
  if (--it->second.count == 0) {
    *last_token = it->second.token;
    logins_.erase(it);
  }
  return true;
}

bool DeviceSessions::Login(const Key& key, DeviceLogin* out) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = logins_.find(key);
  if (it == logins_.end() || it->second.count <= 0) return false;
  *out = it->second;
  return true;
}

void DeviceSessions::ForgetHandle(int handle) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = logins_.begin(); it != logins_.end();)
    it = it->first.first == handle ? logins_.erase(it) : std::next(it);
  stopping_.erase(handle);
}

}  // namespace p2ptandu
