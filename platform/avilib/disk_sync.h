#pragma once
// What the recorder committed to its files reaches the disk in the
// background: one thread for the process calls fdatasync on them, so that the
// threads writing the files (a play's decoding) never wait for the disk, which
// a slow or busy one can make take seconds. The thread runs while a file is
// followed or owed its last sync, and ends after the last one.
#include <memory>

class DiskSync {
public:
  // Follows the regular file open at `fd` through a descriptor of its own, so
  // that the writer closes its own whenever it likes. Null for other files (a
  // FIFO) and when the thread cannot be had: that file goes without syncs.
  static std::unique_ptr<DiskSync> Follow(int fd);
  // Asks the file's last sync and lets it go without waiting: the thread
  // syncs it once more and then closes its descriptor.
  ~DiskSync();
  DiskSync(const DiskSync&) = delete;
  DiskSync& operator=(const DiskSync&) = delete;

  // What reached the file so far is to reach the disk: at once when the file
  // was not synced within the last second, else a second after that sync
  // began. Never waits for the disk: a sync already asked covers this one,
  // and one in progress is followed by another.
  void Request();

  struct File;

private:
  explicit DiskSync(std::shared_ptr<File> file) : file_(std::move(file)) {}
  std::shared_ptr<File> file_;
};

// Waits until the files let go so far had their last syncs and, when no file
// is followed any more, for the thread's end: nothing of it runs after the
// library's end. Never called by a thread that writes a followed file.
void DiskSyncDrain();
