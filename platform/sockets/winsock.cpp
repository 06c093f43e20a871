/*
 * Maps the Windows Sockets subset onto POSIX: start-up counting, error codes, closing, and select
 * built on poll. WSAStartup and WSACleanup share an atomic count of unmatched start-ups, while the
 * zrwin::test hooks set the two atomics that WSAStartup reads and report that count. ws_select
 * flattens the three sets into one pollfd array, remembers which set each entry came from, and
 * refills each set with only its ready sockets.
 */
#include "platform/sockets/winsock.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<int> startups{0};
std::atomic<bool> fail_next_startup{false};
std::atomic<WORD> granted_override{0};
}  // namespace

int WSAStartup(WORD requested, WSADATA* data) {
  if (!data) return WSASYSNOTREADY;
  if (fail_next_startup.exchange(false)) return WSASYSNOTREADY;
  data->wHighVersion = MAKEWORD(2, 2);
  WORD granted = granted_override.load();
  if (!granted) {
    // The low byte is the major version and the high byte the minor, as in MAKEWORD; MAKEWORD(2,3)
    // gives 2.2, MAKEWORD(3,0) gives 2.2, and MAKEWORD(1,1) is granted as asked.
    BYTE major = requested & 0xFF;
    BYTE minor = requested >> 8;
    if (major < 1) return WSAVERNOTSUPPORTED;
    granted = major >= 2 ? MAKEWORD(2, major > 2 ? 2 : (minor > 2 ? 2 : minor)) : requested;
  }
  data->wVersion = granted;
  startups.fetch_add(1);
  return 0;
}

int WSACleanup() {
  int count = startups.load();
  // The count drops only while it is positive, so an extra cleanup returns SOCKET_ERROR and the
  // count never falls below zero.
  while (count > 0 && !startups.compare_exchange_weak(count, count - 1)) {
  }
  return count > 0 ? 0 : SOCKET_ERROR;
}

int WSAGetLastError() {
  switch (errno) {
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case ECONNREFUSED: return WSAECONNREFUSED;
    // Any other errno value is returned unchanged.
    default: return errno;
  }
}

int closesocket(SOCKET s) {
  if (s < 0) {
    errno = EBADF;
    return SOCKET_ERROR;
  }
  // The descriptor is gone even when close reports EINTR: never retry.
  int rc = ::close(s);
  return rc == 0 || errno == EINTR ? 0 : SOCKET_ERROR;
}

void WS_FD_ZERO(ws_fd_set* set) { set->fd_count = 0; }

void WS_FD_SET(SOCKET s, ws_fd_set* set) {
  for (unsigned i = 0; i < set->fd_count; ++i)
    if (set->fd_array[i] == s) return;
  if (set->fd_count < WS_FD_SETSIZE) set->fd_array[set->fd_count++] = s;
}

bool WS_FD_ISSET(SOCKET s, const ws_fd_set* set) {
  for (unsigned i = 0; i < set->fd_count; ++i)
    if (set->fd_array[i] == s) return true;
  return false;
}

int ws_select(int, ws_fd_set* read, ws_fd_set* write, ws_fd_set* except, int timeout_ms) {
  ws_fd_set* sets[3] = {read, write, except};
  const short wanted[3] = {POLLIN, POLLOUT, POLLPRI};
  // Sized for all three sets at full capacity.
  pollfd fds[3 * WS_FD_SETSIZE];
  int kind[3 * WS_FD_SETSIZE];
  nfds_t n = 0;
  for (int k = 0; k < 3; ++k) {
    if (!sets[k]) continue;
    for (unsigned i = 0; i < sets[k]->fd_count; ++i) {
      fds[n] = pollfd{sets[k]->fd_array[i], wanted[k], 0};
      kind[n++] = k;
    }
  }
  if (n == 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  int rc;
  do {
    rc = ::poll(fds, n, timeout_ms < 0 ? -1 : timeout_ms);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return SOCKET_ERROR;
  // The sets are cleared only after poll succeeds, so a failed call leaves them as they were
  // passed in.
  for (auto* set : sets)
    if (set) set->fd_count = 0;
  int ready = 0;
  for (nfds_t i = 0; i < n; ++i) {
    short got = fds[i].revents;
    // A descriptor that is not open is dropped and not reported.
    if (fds[i].revents & POLLNVAL) continue;
    // A failed or hung-up socket counts as readable/writable, as select reports it.
    bool hit = (got & wanted[kind[i]]) || (kind[i] != 2 && (got & (POLLERR | POLLHUP)));
    if (!hit) continue;
    ws_fd_set* set = sets[kind[i]];
    // Each set refills from 0 with at most as many sockets as it first held, so it cannot
    // overflow; a socket ready in two sets counts twice in the result.
    set->fd_array[set->fd_count++] = fds[i].fd;
    ++ready;
  }
  return ready;
}

namespace zrwin::test {
void FailNextWSAStartup() { fail_next_startup.store(true); }
void SetWSAGrantedVersion(WORD version) { granted_override.store(version); }
int WSAStartupCount() { return startups.load(); }
}  // namespace zrwin::test
