#pragma once
// A locked list of owned records: push at the back; consumers peek at the
// front, work without the lock, then take the record out.
#include <deque>
#include <memory>
#include <mutex>

namespace npzr {

template <typename T>
class CLockList {
 public:
  void Push(std::unique_ptr<T> item) {
    std::lock_guard<std::mutex> lock(mu_);
    items_.push_back(std::move(item));
  }
  // The front record (still owned by the list), or null.
  T* Peek() {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.empty() ? nullptr : items_.front().get();
  }
  std::unique_ptr<T> PopFront() {
    std::lock_guard<std::mutex> lock(mu_);
    if (items_.empty()) return nullptr;
    auto item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  void Clear() {
    std::deque<std::unique_ptr<T>> dropped;
    {
      std::lock_guard<std::mutex> lock(mu_);
      dropped.swap(items_);
    }
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.size();
  }
  std::mutex& Mutex() { return mu_; }
  // Under Mutex().
  bool EmptyLocked() const { return items_.empty(); }

 private:
  std::mutex mu_;
  std::deque<std::unique_ptr<T>> items_;
};

}  // namespace npzr
