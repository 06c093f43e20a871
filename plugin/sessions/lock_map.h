#pragma once
// A locked map from a key text (compared bytewise) to a shared record. Every
// operation holds the lock for that step only; callbacks of the walks run
// under it and must take no other map's lock.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace npzr {

template <typename T>
class CLockMap {
 public:
  using Ptr = std::shared_ptr<T>;

  Ptr Find(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : it->second;
  }
  // The record under key; when missing, make() creates it and it is stored.
  Ptr Slot(const std::string& key, const std::function<Ptr()>& make) {
    std::lock_guard<std::mutex> lock(mu_);
    Ptr& slot = items_[key];
    if (!slot) slot = make();
    return slot;
  }
  // Takes the entry out; the caller holds the record from then on.
  Ptr Erase(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = items_.find(key);
    if (it == items_.end()) return nullptr;
    Ptr record = std::move(it->second);
    items_.erase(it);
    return record;
  }
  void ForEach(const std::function<void(const std::string&, T*)>& fn) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& entry : items_) fn(entry.first, entry.second.get());
  }
  void ForEachIndexed(const std::function<void(const std::string&, T*, int)>& fn) const {
    std::lock_guard<std::mutex> lock(mu_);
    int index = 0;
    for (const auto& entry : items_) fn(entry.first, entry.second.get(), index++);
  }
  // The records in key order, for work that must run without the lock.
  std::vector<Ptr> Snapshot() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Ptr> out;
    out.reserve(items_.size());
    for (const auto& entry : items_) out.push_back(entry.second);
    return out;
  }
  // Drops the map's references; records still used by a thread live on.
  void Clear() {
    std::map<std::string, Ptr> dropped;
    {
      std::lock_guard<std::mutex> lock(mu_);
      dropped.swap(items_);
    }
  }
  size_t Size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.size();
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, Ptr> items_;
};

}  // namespace npzr
