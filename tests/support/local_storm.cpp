/*
 * Opens many loopback TCP connections to one listener, one handshake at a time, then watches which
 * of them the server closes and when. The constructor paces its connects by reading the listener's
 * accept queue from /proc/net/tcp, so handshakes are not dropped. WaitAllClosed polls the sockets
 * still open and records each close time, which LongestLife measures from construction. The
 * sockets are non-blocking and are closed in the destructor.
 */
#include "tests/support/local_storm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/wait_until.h"

namespace zrtest {

namespace {
constexpr int kHandshakeMs = 3000;
constexpr int kMostQueued = 3;  // the listener's backlog is 5

// Connections waiting in the accept queue of the loopback listener on
// `port`, as the kernel lists them; -1 when there is no such listener.
int AcceptQueue(uint16_t port) {
  // Each line's fields are a slot, a hex local address:port, a remote, a hex state and tx:rx
  // queues; state 0A is LISTEN, where rx counts connections waiting to be accepted.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const size_t colon = local.find(':');
    if (state != "0A" || colon == std::string::npos) continue;
    // For example, local "0100007F:1F90" is port 8080.
    if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
    const size_t split = queues.find(':');
    // For example, queues "00000000:00000002" give 2.
    return split == std::string::npos ? -1 : static_cast<int>(std::strtoul(queues.c_str() + split + 1, nullptr, 16));
  }
  return -1;
}

// Waits (bounded) until the listener has room for another handshake.
void WaitForRoom(uint16_t port) {
  // After 3 s without room it returns anyway, and the connect goes ahead.
  WaitUntil([port] { return AcceptQueue(port) < kMostQueued; }, kHandshakeMs);
}
}  // namespace

LocalStorm::LocalStorm(uint16_t port, int count) : start_(std::chrono::steady_clock::now()) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  for (int i = 0; i < count; ++i) {
    WaitForRoom(port);
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) break;
    // A non-blocking connect normally reports EINPROGRESS; any other error ends the storm with the
    // sockets made so far.
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
      close(s);
      break;
    }
    sockets_.push_back(s);
    // One handshake at a time, and only while the listener's short backlog
    // has room: a dropped handshake would only come back a second later.
    pollfd p{s, POLLOUT, 0};
    // Writable means the handshake has finished; a timeout or poll error stops opening more
    // sockets.
    if (poll(&p, 1, kHandshakeMs) <= 0) break;
  }
  // closed_ and closed_at_ are indexed like sockets_.
  closed_at_.resize(sockets_.size());
  closed_.resize(sockets_.size(), false);
}

LocalStorm::~LocalStorm() {
  for (int s : sockets_) close(s);
}

bool LocalStorm::WaitAllClosed(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Polls the sockets still open in 50 ms rounds until all are closed or the deadline passes.
  while (closed() < started() && std::chrono::steady_clock::now() < end) {
    std::vector<pollfd> fds;
    std::vector<size_t> which;
    for (size_t i = 0; i < sockets_.size(); ++i) {
      if (closed_[i]) continue;
      fds.push_back({sockets_[i], POLLIN, 0});
      which.push_back(i);
    }
    if (poll(fds.data(), fds.size(), 50) <= 0) continue;
    const auto now = std::chrono::steady_clock::now();
    for (size_t k = 0; k < fds.size(); ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[256];
      const ssize_t n = recv(fds[k].fd, buffer, sizeof buffer, 0);
      // Data or a transient error means the socket is still open, and the data is discarded. Zero
      // (an orderly close) or any other error counts as closed.
      if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) continue;
      closed_[which[k]] = true;
      // All sockets found closed in the same poll share one close time.
      closed_at_[which[k]] = now;
    }
  }
  return closed() == started();
}

int LocalStorm::closed() const { return static_cast<int>(std::count(closed_.begin(), closed_.end(), true)); }

// Time from construction to the latest recorded close; open sockets are skipped, giving 0 when
// none has closed.
std::chrono::milliseconds LocalStorm::LongestLife() const {
  std::chrono::milliseconds longest{0};
  for (size_t i = 0; i < sockets_.size(); ++i) {
    if (!closed_[i]) continue;
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(closed_at_[i] - start_));
  }
  return longest;
}

}  // namespace zrtest
