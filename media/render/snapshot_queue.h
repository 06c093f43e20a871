#pragma once
// A renderer's pending snapshot paths, oldest first. Pushed on the
// application's thread, taken on the video thread; the lock is held only for
// the push or the take, never while a file is written.
#include <deque>
#include <mutex>
#include <string>

class CSnapshotQueue {
public:
  void Push(std::string path);
  // Moves the oldest path into *path; false when none is queued.
  bool PopFront(std::string* path);
  size_t Size() const;

private:
  mutable std::mutex lock_;
  std::deque<std::string> paths_;
};
