/*
 * A mutex-guarded FIFO of snapshot paths: Push appends, PopFront moves out the oldest, and Size
 * counts them.
 */
#include "media/render/snapshot_queue.h"

#include <utility>

void CSnapshotQueue::Push(std::string path) {
  std::lock_guard<std::mutex> lock(lock_);
  paths_.push_back(std::move(path));
}

bool CSnapshotQueue::PopFront(std::string* path) {
  std::lock_guard<std::mutex> lock(lock_);
  // An empty queue leaves *path untouched.
  if (paths_.empty()) return false;
  *path = std::move(paths_.front());
  paths_.pop_front();
  return true;
}

size_t CSnapshotQueue::Size() const {
  std::lock_guard<std::mutex> lock(lock_);
  return paths_.size();
}
