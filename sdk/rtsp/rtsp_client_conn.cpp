// The client's connection: direct TCP or the P2P connector, and the waits and
// reads the session steps use. Every wait polls the connection's wake eventfd
// beside its socket, so that a stop from another thread ends it at once; a
// stop only shuts the reading side down, the socket is closed by cleanup once
// no thread can be blocked on it.
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "cloud/p2p/p2pnat.h"
#include "platform/win32/time.h"
#include "sdk/net/net_socket.h"
#include "sdk/net/netchan_p2p.h"
#include "sdk/rtsp/rtsp_client.h"
#include "sdk/runtime/bounded_copy.h"

namespace {

constexpr int kSliceMs = 50;
constexpr uint64_t kLongestPollMs = 3600000;
constexpr int kSendStallMs = 5000;  // a peer that takes nothing for this long fails the send
constexpr int kP2pStepMs = 100;
constexpr int kServiceWaits = 50;    // for the P2P service to be registered
constexpr int kMappingWaits = 200;   // for the peer session of the mapping
constexpr char kLoopback[] = "127.0.0.1";

void copy_text(char* field, size_t size, const char* text) {
  bounded_copy(field, size, text, CopyOverflow::kTruncate);
}

// Waits until `events` on fd (fd -1: none), a stop, or the tick `end`: 1 the
// fd is ready (its revents in *revents), 0 the time is up, -1 a stop. The wake
// eventfd is written only with a stop flag set; should it ever be readable
// without one (or be missing), the wait goes on in slices.
int wait_fd_or_stop(rtsp_conn* conn, int fd, short events, uint64_t end, short* revents) {
  bool use_wake = conn->wake_fd >= 0;
  for (;;) {
    if (conn->stopped()) return -1;
    const uint64_t now = GetTickCount64();
    const uint64_t left = now >= end ? 0 : end - now;
    int ms = static_cast<int>(left > kLongestPollMs ? kLongestPollMs : left);
    if (!use_wake && ms > kSliceMs) ms = kSliceMs;
    pollfd pfd[2] = {{fd, events, 0}, {use_wake ? conn->wake_fd : -1, POLLIN, 0}};
    const int rc = ::poll(pfd, 2, ms);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (fd >= 0 && pfd[0].revents != 0) {
      if (revents) *revents = pfd[0].revents;
      return 1;
    }
    if (pfd[1].revents != 0) {
      if (conn->stopped()) return -1;
      use_wake = false;
    }
    if (left == 0) return 0;
  }
}

// Sleeps ms, ended early by a stop; false when a stop came.
bool sleep_unless_stopped(rtsp_conn* conn, int ms) {
  return wait_fd_or_stop(conn, -1, 0, GetTickCount64() + static_cast<uint64_t>(ms < 0 ? 0 : ms),
                         nullptr) == 0;
}

void close_socket(rtsp_conn* conn) {
  int s = conn->sock.exchange(-1);
  if (s >= 0) net_closesocket(s);
}

int tcp_init(rtsp_conn* conn, const char* host, int port) {
  if (!conn->started) {
    if (net_startup() != 0) return -1;
    conn->started = true;
  }
  close_socket(conn);
  copy_text(conn->host, sizeof conn->host, host);
  conn->port = port;
  return 0;
}

void tcp_cleanup(rtsp_conn* conn) {
  close_socket(conn);
  if (conn->started) net_cleanup();
  conn->started = false;
}

// Connects to host:port within 5 s; a stop ends the wait at once.
int connect_to(rtsp_conn* conn, const char* host, int port) {
  if (conn->stopped()) return -1;
  sockaddr_in address{};
  if (net_resolve_ipv4(host, port, &address) != 0) return NET_ERR_RESOLVE;
  int s = net_socket(NET_SOCK_STREAM);
  if (s < 0) return -1;
  if (net_set_nonblocking(s) != 0) {
    net_closesocket(s);
    return NET_ERR_CONNECT;
  }
  conn->sock.store(s);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      close_socket(conn);
      return NET_ERR_CONNECT;
    }
    const int rc = wait_fd_or_stop(conn, s, POLLOUT, GetTickCount64() + NET_CONNECT_TIMEOUT_MS, nullptr);
    if (rc <= 0) {
      close_socket(conn);
      return rc < 0 && conn->stopped() ? -1 : NET_ERR_CONNECT;
    }
    int pending = 0;
    socklen_t size = sizeof pending;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &pending, &size) != 0 || pending != 0) {
      close_socket(conn);
      return NET_ERR_CONNECT;
    }
  }
  net_set_blocking(s);
  return 0;
}

int tcp_connect(rtsp_conn* conn, const char*) { return connect_to(conn, conn->host, conn->port); }

void tcp_stop(rtsp_conn* conn) {
  rtsp_conn_set_stop(conn);
  // Wakes a reader; sends stay possible so that a TEARDOWN can still go out.
  int s = conn->sock.load();
  if (s >= 0) ::shutdown(s, SHUT_RD);
}

int p2p_init(rtsp_conn* conn, const char* host, int port) {
  int rc = tcp_init(conn, host, port);
  conn->forwarded_port.store(0);
  return rc;
}

void close_mapping(rtsp_conn* conn) {
  const int port = conn->forwarded_port.exchange(-1);
  if (port > 0) p2p_close_mapping(port);
}

void p2p_cleanup(rtsp_conn* conn) {
  close_mapping(conn);
  tcp_cleanup(conn);
}

// Waits for the P2P service, has it forward a local port to host:port on the
// camera's side, waits for the peer session and connects to that port.
// -1 failed or stopped, -2 timed out (the opening tries another round).
int p2p_connect(rtsp_conn* conn, const char* peer_id) {
  const int id = conn->sock.load();
  rtsp_client_log(conn->owner, "%d: connector peer id:%s\n", id, peer_id ? peer_id : "");
  netchan_p2p_use();
  for (int wait = 0; p2p_status() != 1; ++wait) {
    if (conn->stopped()) return -1;
    if (wait >= kServiceWaits) return -2;
    rtsp_client_log(conn->owner, "%d: connecting :%d\n", id, wait);
    sleep_unless_stopped(conn, kP2pStepMs);  // the loop's next pass sees a stop
  }
  const int port = p2p_open_mapping(peer_id ? peer_id : "", conn->host, conn->port, 0);
  rtsp_client_log(conn->owner, "%d: connector status:%d\n", id, port);
  if (port <= 0) return -1;
  conn->forwarded_port.store(port);
  for (int wait = 0; p2p_mapping_state(port, nullptr) == 0; ++wait) {
    if (conn->stopped()) {
      close_mapping(conn);
      return -1;
    }
    if (wait >= kMappingWaits) return -2;
    rtsp_client_log(conn->owner, "%d: retry connect disabled:%d tick %d  %d\n", id, 0, wait, port);
    sleep_unless_stopped(conn, kP2pStepMs);
  }
  if (conn->stopped() || p2p_mapping_state(port, nullptr) != 1) return -1;
  rtsp_client_log(conn->owner, "%d: to connect %d\n", id, port);
  const int rc = connect_to(conn, kLoopback, port);
  const int s = conn->sock.load();
  if (rc == 0 && s >= 0) {
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  rtsp_client_log(conn->owner, "%d: connected:%d\n", id, rc);
  return rc == 0 ? 0 : -1;
}

void p2p_stop(rtsp_conn* conn) {
  // The client's stop flag is set already: its waits end now, not after the pause.
  if (conn->stopped()) rtsp_conn_wake(conn);
  Sleep(kP2pStepMs);
  tcp_stop(conn);
  close_mapping(conn);
}

bool ends_with_blank_line(const char* buf, int n) {
  return n >= 4 && memcmp(buf + n - 4, "\r\n\r\n", 4) == 0;
}

}  // namespace

rtsp_conn* rtsp_conn_create(int type, std::atomic<int>* stop_source) {
  if (type != rtsp_conn_tcp && type != rtsp_conn_p2p) return nullptr;
  rtsp_conn* conn = new (std::nothrow) rtsp_conn;
  if (!conn) return nullptr;
  conn->type = type;
  conn->stop_source = stop_source;
  if (type == rtsp_conn_tcp) {
    conn->init = tcp_init;
    conn->cleanup = tcp_cleanup;
    conn->connect = tcp_connect;
    conn->stop_fn = tcp_stop;
  } else {
    conn->init = p2p_init;
    conn->cleanup = p2p_cleanup;
    conn->connect = p2p_connect;
    conn->stop_fn = p2p_stop;
  }
  conn->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return conn;
}

void rtsp_conn_free(rtsp_conn* conn) {
  if (!conn) return;
  conn->cleanup(conn);
  if (conn->wake_fd >= 0) close(conn->wake_fd);
  delete conn;
}

void rtsp_conn_wake(rtsp_conn* conn) {
  if (!conn || conn->wake_fd < 0) return;
  const uint64_t one = 1;
  // A full counter is still readable: nothing is lost when this fails.
  if (write(conn->wake_fd, &one, sizeof one) < 0) return;
}

void rtsp_conn_set_stop(rtsp_conn* conn) {
  if (!conn) return;
  conn->stop.store(1);
  rtsp_conn_wake(conn);
}

bool rtsp_conn_sleep(rtsp_conn* conn, int ms) { return sleep_unless_stopped(conn, ms); }

void rtsp_conn_start_reply_clock(rtsp_conn* conn, int ms) {
  if (conn) conn->reply_deadline.store(ms > 0 ? GetTickCount64() + static_cast<uint64_t>(ms) : 0);
}

bool rtsp_conn_reply_overdue(const rtsp_conn* conn) {
  const uint64_t deadline = conn ? conn->reply_deadline.load() : 0;
  return deadline != 0 && GetTickCount64() >= deadline;
}

int rtsp_conn_wait_readable(rtsp_conn* conn, int ms) {
  if (!conn) return -1;
  uint64_t end = GetTickCount64() + static_cast<uint64_t>(ms < 0 ? 0 : ms);
  const uint64_t deadline = conn->reply_deadline.load();
  if (deadline != 0 && deadline < end) end = deadline;
  const int s = conn->sock.load();
  if (s < 0) return -1;
  short revents = 0;
  const int rc = wait_fd_or_stop(conn, s, POLLIN, end, &revents);
  if (rc <= 0) return rc;
  return (revents & POLLNVAL) ? -1 : 1;
}

int rtsp_conn_send_all(rtsp_conn* conn, const void* data, int len) {
  if (!conn || len < 0) return -1;
  std::lock_guard<std::mutex> hold(conn->send_lock);
  const char* p = static_cast<const char*>(data);
  int sent = 0;
  uint64_t stall_end = GetTickCount64() + kSendStallMs;
  while (sent < len) {
    int s = conn->sock.load();
    if (s < 0) return -1;
    ssize_t n = ::send(s, p + sent, static_cast<size_t>(len - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<int>(n);
      stall_end = GetTickCount64() + kSendStallMs;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (conn->stopped() || GetTickCount64() >= stall_end) return -1;
      if (wait_fd_or_stop(conn, s, POLLOUT, stall_end, nullptr) < 0) return -1;
      continue;
    }
    return -1;
  }
  return sent;
}

int rtsp_conn_recv(rtsp_conn* conn, void* buf, int size) {
  if (!conn) return -1;
  int s = conn->sock.load();
  if (s < 0) return -1;
  return net_recv(s, buf, size);
}

int rtsp_conn_recv_exact(rtsp_conn* conn, void* buf, int n, int ms) {
  char* p = static_cast<char*>(buf);
  int held = 0;
  int empty = 0;
  while (held < n) {
    int r = rtsp_conn_wait_readable(conn, ms);
    if (r < 0) return -1;
    if (r == 0) {
      if (++empty >= 2) break;
      continue;
    }
    empty = 0;
    int got = rtsp_conn_recv(conn, p + held, n - held);
    if (got < 0) return -1;
    if (got == 0) break;
    held += got;
  }
  return held;
}

int rtsp_conn_recv_head(rtsp_conn* conn, char* buf, int max, int ms) {
  int held = 0;
  int empty = 0;
  buf[0] = '\0';
  while (held < max) {
    int r = rtsp_conn_wait_readable(conn, ms);
    if (r < 0) return -1;
    if (r == 0) {
      if (++empty >= 4 || rtsp_conn_reply_overdue(conn)) break;
      if (!sleep_unless_stopped(conn, 100)) return -1;
      continue;
    }
    empty = 0;
    int got = rtsp_conn_recv(conn, buf + held, 1);
    if (got < 0) return -1;
    if (got == 0) break;  // closed: what is held
    ++held;
    buf[held] = '\0';
    if (ends_with_blank_line(buf, held)) break;
  }
  return held;
}

int rtsp_conn_recv_until_blank(rtsp_conn* conn, char* buf, int max, int ms) {
  int held = 0;
  int empty = 0;
  buf[0] = '\0';
  while (held < max) {
    int r = rtsp_conn_wait_readable(conn, ms / 10);
    if (r < 0) break;
    if (r == 0) {
      if (++empty >= 11 || rtsp_conn_reply_overdue(conn)) break;
      continue;
    }
    empty = 0;
    int got = rtsp_conn_recv(conn, buf + held, max - held);
    if (got <= 0) break;
    held += got;
    buf[held] = '\0';
    if (memmem(buf, static_cast<size_t>(held), "\r\n\r\n", 4)) break;
  }
  return held;
}
