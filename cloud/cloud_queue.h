#pragma once
// A locked list of owned records in arrival order: the command queue of the
// cloud client and the library-wide result queue. The lock is held only for a
// push, a take or a clear; a consumer takes a record out before using it.
#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

template <class Record>
class cloud_queue {
 public:
  void push(std::unique_ptr<Record> record) {
    std::lock_guard<std::mutex> lock(lock_);
    append(std::move(record));
  }
  // Appends unless `limit` records are queued already; false (the record
  // freed) when full.
  bool push_bounded(std::unique_ptr<Record> record, size_t limit) {
    std::lock_guard<std::mutex> lock(lock_);
    if (list_.size() >= limit) return false;
    append(std::move(record));
    return true;
  }
  // `on_push` is called after each push until the watcher is removed, with
  // the queue's lock held (so never after remove_watcher returns): it wakes a
  // consumer waiting for records, and takes no lock held around size().
  void add_watcher(const void* watcher, std::function<void()> on_push) {
    std::lock_guard<std::mutex> lock(lock_);
    watchers_.emplace_back(watcher, std::move(on_push));
  }
  void remove_watcher(const void* watcher) {
    std::lock_guard<std::mutex> lock(lock_);
    watchers_.remove_if([watcher](const auto& w) { return w.first == watcher; });
  }
  // The oldest record, or null when there is none.
  std::unique_ptr<Record> take() {
    std::lock_guard<std::mutex> lock(lock_);
    if (list_.empty()) return nullptr;
    auto record = std::move(list_.front());
    list_.pop_front();
    count_.store(list_.size());
    return record;
  }
  // Every queued record, oldest first, taken out as one step.
  std::deque<std::unique_ptr<Record>> take_all() {
    std::deque<std::unique_ptr<Record>> taken;
    std::lock_guard<std::mutex> lock(lock_);
    taken.swap(list_);
    count_.store(0);
    return taken;
  }
  // Whether a watcher is left.
  bool watched() {
    std::lock_guard<std::mutex> lock(lock_);
    return !watchers_.empty();
  }
  // Frees every queued record (after the lock is released).
  void clear() { take_all(); }
  // Without the lock, so that a watcher's consumer may ask while a push holds it.
  size_t size() const { return count_.load(); }

 private:
  // Under the lock.
  void append(std::unique_ptr<Record> record) {
    list_.push_back(std::move(record));
    count_.store(list_.size());
    for (const auto& w : watchers_) w.second();
  }

  std::mutex lock_;
  std::deque<std::unique_ptr<Record>> list_;
  std::atomic<size_t> count_{0};
  std::list<std::pair<const void*, std::function<void()>>> watchers_;
};
