// How the housekeeping and tunnel threads are woken: new work or a stop is
// seen at once, so the threads need not wake to look for it.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "cloud/p2p/forward_state.h"

namespace p2p {

namespace {
// With idle_lock held, so that the eventfd is not closed meanwhile. A full
// counter (never in practice) leaves the fd readable all the same.
void wake_tunnel_locked(ForwardService& f) {
  const int fd = f.wake_fd.load();
  if (fd < 0) return;
  const uint64_t one = 1;
  const ssize_t written = write(fd, &one, sizeof one);
  (void)written;
}
}  // namespace

bool wake_open(ForwardService& f) {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return false;
  std::lock_guard<std::mutex> hold(f.idle_lock);
  f.wake_fd.store(fd);
  f.work_posted = false;
  return true;
}

void wake_close(ForwardService& f) {
  std::lock_guard<std::mutex> hold(f.idle_lock);
  const int fd = f.wake_fd.exchange(-1);
  if (fd >= 0) close(fd);
}

void wake_for_work(ForwardService& f) {
  {
    std::lock_guard<std::mutex> hold(f.idle_lock);
    f.work_posted = true;
    wake_tunnel_locked(f);
  }
  f.idle.notify_all();
}

void wake_tunnel(ForwardService& f) {
  std::lock_guard<std::mutex> hold(f.idle_lock);
  wake_tunnel_locked(f);
}

void wake_for_stop(ForwardService& f) {
  {
    std::lock_guard<std::mutex> hold(f.idle_lock);
    f.run.store(0);
    wake_tunnel_locked(f);
  }
  f.idle.notify_all();
}

void wake_drain(ForwardService& f) {
  const int fd = f.wake_fd.load();
  if (fd < 0) return;
  uint64_t count = 0;
  const ssize_t got = read(fd, &count, sizeof count);
  (void)got;
}

}  // namespace p2p
