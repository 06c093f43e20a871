#pragma once
// A locked list of owned records in arrival order: the command queue of the
// cloud client and the library-wide result queue. The lock is held only for a
// push, a take or a clear; a consumer takes a record out before using it.
#include <deque>
#include <memory>
#include <mutex>

template <class Record>
class cloud_queue {
 public:
  void push(std::unique_ptr<Record> record) {
    std::lock_guard<std::mutex> lock(lock_);
    list_.push_back(std::move(record));
  }
  // Appends unless `limit` records are queued already; false (the record
  // freed) when full.
  bool push_bounded(std::unique_ptr<Record> record, size_t limit) {
    std::lock_guard<std::mutex> lock(lock_);
    if (list_.size() >= limit) return false;
    list_.push_back(std::move(record));
    return true;
  }
  // The oldest record, or null when there is none.
  std::unique_ptr<Record> take() {
    std::lock_guard<std::mutex> lock(lock_);
    if (list_.empty()) return nullptr;
    auto record = std::move(list_.front());
    list_.pop_front();
    return record;
  }
  // Frees every queued record.
  void clear() {
    std::deque<std::unique_ptr<Record>> dropped;
    {
      std::lock_guard<std::mutex> lock(lock_);
      dropped.swap(list_);
    }
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(lock_);
    return list_.size();
  }

 private:
  mutable std::mutex lock_;
  std::deque<std::unique_ptr<Record>> list_;
};
