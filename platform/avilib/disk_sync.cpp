// The recordings' syncs, on one background thread.
#include "platform/avilib/disk_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/win32/library_threads.h"
#include "platform/win32/never_destroyed.h"

using Clock = std::chrono::steady_clock;

struct DiskSync::File {
  explicit File(int descriptor) : fd(descriptor) {}
  ~File() { close(fd); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const int fd;  // the syncer's own: closed only once no sync can run on it
  // Under the syncer's lock.
  bool wanted = false;  // a sync is asked
  bool let_go = false;  // the writer is done: one more sync, then the file goes
  bool synced = false;
  Clock::time_point last_start;
};

namespace {

// A file is synced at most this often while it is written.
constexpr auto kSyncInterval = std::chrono::seconds(1);

struct Syncer {
  std::mutex lock;
  std::condition_variable work;  // a sync asked, a file let go
  std::condition_variable idle;  // a file's last sync ran, the thread ended
  std::vector<std::shared_ptr<DiskSync::File>> files;
  std::thread thread;
  bool running = false;  // the thread has not yet left its loop

  ~Syncer() {
    // Only when no thread of the library may run: this one is past its loop.
    if (thread.joinable()) thread.join();
  }
};
// The thread is counted among the library's threads from its start to its
// end (see library_threads.h): an exit meanwhile leaves this alone.
DestroyedUnlessInUse<Syncer> g_syncer;

Clock::time_point DueAt(const DiskSync::File& file) {
  if (file.let_go || !file.synced) return Clock::time_point::min();
  return file.last_start + kSyncInterval;
}

void Run() {
  Syncer& s = *g_syncer;
  std::unique_lock<std::mutex> hold(s.lock);
  for (;;) {
    const auto now = Clock::now();
    std::shared_ptr<DiskSync::File> due;
    auto earliest = Clock::time_point::max();
    for (const auto& file : s.files) {
      if (!file->wanted) continue;
      const auto at = DueAt(*file);
      if (at <= now) {
        due = file;
        break;
      }
      earliest = std::min(earliest, at);
    }
    if (due) {
      due->wanted = false;
      due->synced = true;
      due->last_start = now;
      hold.unlock();
      // A failure is not the writer's to hear: its writes were answered, and
      // the file stays as the system keeps it, as it did without syncs.
      fdatasync(due->fd);
      hold.lock();
      if (due->let_go && !due->wanted) {
        s.files.erase(std::find(s.files.begin(), s.files.end(), due));
        s.idle.notify_all();
        hold.unlock();
        due.reset();  // its descriptor closes without the lock
        hold.lock();
      }
      continue;
    }
    if (s.files.empty()) break;
    if (earliest == Clock::time_point::max())
      s.work.wait(hold);
    else
      s.work.wait_until(hold, earliest);
  }
  // Past here the thread touches nothing of the syncer: a new start may join it.
  s.running = false;
  s.idle.notify_all();
  hold.unlock();
  LibraryThreadsStopped();
}

// Files the file with the syncer and starts its thread when none runs: false
// when either fails.
bool Register(const std::shared_ptr<DiskSync::File>& file) {
  Syncer& s = *g_syncer;
  std::lock_guard<std::mutex> hold(s.lock);
  try {
    s.files.push_back(file);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (s.running) return true;
  // The last thread left its loop: its join waits for no disk.
  if (s.thread.joinable()) s.thread.join();
  LibraryThreadsStarted();
  try {
    s.thread = std::thread(Run);
  } catch (const std::system_error&) {
    LibraryThreadsStopped();
    s.files.pop_back();
    return false;
  }
  s.running = true;
  return true;
}

}  // namespace

std::unique_ptr<DiskSync> DiskSync::Follow(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  std::shared_ptr<File> file;
  try {
    file = std::make_shared<File>(own);
  } catch (const std::bad_alloc&) {
    close(own);
    return nullptr;
  }
  std::unique_ptr<DiskSync> follower(new (std::nothrow) DiskSync(file));
  if (!follower || !Register(file)) return nullptr;
  return follower;
}

DiskSync::~DiskSync() {
  Syncer& s = *g_syncer;
  std::lock_guard<std::mutex> hold(s.lock);
  file_->let_go = true;
  file_->wanted = true;
  s.work.notify_one();
}

void DiskSync::Request() {
  Syncer& s = *g_syncer;
  std::lock_guard<std::mutex> hold(s.lock);
  if (file_->wanted) return;
  file_->wanted = true;
  s.work.notify_one();
}

void DiskSyncDrain() {
  Syncer& s = *g_syncer;
  std::thread ended;
  {
    std::unique_lock<std::mutex> hold(s.lock);
    s.idle.wait(hold, [&] {
      const bool owed = std::any_of(s.files.begin(), s.files.end(), [](const auto& f) { return f->let_go; });
      return !owed && (!s.files.empty() || !s.running);
    });
    if (!s.running) ended = std::move(s.thread);
  }
  if (ended.joinable()) ended.join();
}
