// The tunnel thread: accepts connections on the forwarded ports, moves bytes
// between the local sockets and the peer's streams, and reaps connections that
// ended.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cloud/p2p/clock.h"
#include "cloud/p2p/forward_state.h"
#include "cloud/p2p/p2p.h"
#include "cloud/p2p/wire.h"

namespace p2p {

namespace {
constexpr int kWaitMs = 20;
constexpr int kErrorSleepMs = 10;
constexpr int kReceiveBuffer = 7800;
constexpr size_t kSocksRequestSize = 8;

void close_socket(p2p_conn& c) {
  if (c.sock == INVALID_SOCKET) return;
  closesocket(c.sock);
  c.sock = INVALID_SOCKET;
}

void reap(ForwardService& f) {
  std::lock_guard<std::mutex> guard(f.conn_lock);
  f.conns.remove_if([](const std::shared_ptr<p2p_conn>& c) {
    return c->closing.load() && (c->sock == INVALID_SOCKET || c->queue->empty());
  });
}

bool send_open(p2p_conn& c) {
  const bool ok = send_control(c.slot, kControlOpen, c.id, c.target_host, c.target_port, true);
  if (ok) c.open_confirmed.store(true);
  return ok;
}

// Each mapping has its own connection limit, so a storm of local connections
// on one forwarded port leaves the others usable.
size_t connections_of(ForwardService& f, uint16_t mapping_port) {
  std::lock_guard<std::mutex> guard(f.conn_lock);
  size_t count = 0;
  for (const auto& c : f.conns) count += c->mapping_port == mapping_port ? 1 : 0;
  return count;
}

void p2p_conn_accept(ForwardService& f, p2p_listener& l, SOCKET s) {
  const int slot = l.slot.load();
  const size_t count = connections_of(f, l.port);
  auto c = std::make_shared<p2p_conn>();
  c->queue = p2p_queue::create(kConnQueueSize);
  if (slot <= 0 || l.removed.load() || count >= kMaxConnections || !c->queue) {
    closesocket(s);
    return;
  }
  c->sock = s;
  c->slot = slot;
  c->mapping_port = l.port;
  c->id = next_connection_id();
  c->created_us = tick_now_us();
  const bool fixed = l.target_port != 0;
  if (fixed) {
    copy_text(c->target_host, sizeof c->target_host, l.target_host);
    c->target_port = l.target_port;
  }
  {
    std::lock_guard<std::mutex> guard(f.conn_lock);
    f.conns.push_front(c);
  }
  if (fixed && !send_open(*c)) c->closing.store(true);
}

// The first bytes of a connection to a mapping without a fixed target: a
// SOCKS4 CONNECT (04 01, port, IPv4 address, ...), answered 00 5A.
int socks_connect(p2p_conn& c, uint8_t* data, size_t length) {
  if (length < kSocksRequestSize || data[0] != 0x04 || data[1] != 0x01) return -1;
  c.target_port = static_cast<uint16_t>((data[2] << 8) | data[3]);
  char host[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, data + 4, host, sizeof host);
  copy_text(c.target_host, sizeof c.target_host, host);
  if (!send_open(c)) return -1;
  data[0] = 0x00;
  data[1] = 0x5A;
  if (send(c.sock, data, kSocksRequestSize, MSG_NOSIGNAL) != static_cast<ssize_t>(kSocksRequestSize)) {
    send_control(c.slot, kControlClose, c.id, nullptr, 0, true);
    return -1;
  }
  return static_cast<int>(length);
}

int p2p_conn_on_local_data(ForwardService& f, p2p_conn& c, uint8_t* data, size_t length) {
  auto l = listener_of_slot(c.slot);
  if (!l) return -1;
  if (!c.open_confirmed.load()) return socks_connect(c, data, length);
  const int n = static_cast<int>(length);
  if (p2p_peer_send(c.slot, c.id, 0, data, n, 1) != n) return -1;
  f.stats.update(0, length);
  l->stats.update(0, length);
  return n;
}

// Local side ended or failed: the peer is told (and answers) before the flag.
void end_locally(p2p_conn& c) {
  send_control(c.slot, kControlClose, c.id, nullptr, 0, true);
  c.closing.store(true);
}

void write_front(p2p_conn& c) {
  p2p_record r;
  if (!c.queue->front(&r)) return;
  const ssize_t n = send(c.sock, r.data + c.front_written, r.length - c.front_written, MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    c.queue->reset();
    c.front_written = 0;
    end_locally(c);
    return;
  }
  c.refused_since_us.store(kNotRefused);
  c.front_written += static_cast<uint32_t>(n);
  if (c.front_written >= r.length) {
    c.queue->pop();
    c.front_written = 0;
  }
}

void read_local(ForwardService& f, p2p_conn& c, uint8_t* buffer) {
  const ssize_t n = recv(c.sock, buffer, kLocalReadSize, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    send_control(c.slot, kControlClose, c.id, nullptr, 0, true);
    close_socket(c);
    c.closing.store(true);
    return;
  }
  if (p2p_conn_on_local_data(f, c, buffer, static_cast<size_t>(n)) < 0) c.closing.store(true);
}

// A local client that never completes its SOCKS request would hold its place
// in the mapping's limit for ever; the peer has not heard of it yet, so it is
// only closed here.
void close_if_idle(p2p_conn& c, int64_t now_us) {
  if (c.open_confirmed.load() || c.closing.load()) return;
  if (now_us - c.created_us < kSocksRequestTimeoutS * 1000000) return;
  close_socket(c);
  c.closing.store(true);
}

// A local client that takes nothing while its full queue refuses the peer's
// data holds up every connection of the session: after a while it is closed,
// what it holds dropped, and the peer told through the close queue (the
// connection lock is held, so nothing is sent here).
void close_if_stalled(ForwardService& f, p2p_conn& c, int64_t now_us) {
  const int64_t since = c.refused_since_us.load();
  if (c.closing.load() || since == kNotRefused) return;
  if (now_us - since < kStalledReaderTimeoutS * 1000000) return;
  c.queue->reset();
  c.front_written = 0;
  close_socket(c);
  c.closing.store(true);
  queue_peer_close(f, c.slot, c.id, 0);
}

void accept_on(ForwardService& f, p2p_listener& l) {
  const SOCKET s = accept4(l.sock, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (s < 0) return;
  int size = kReceiveBuffer;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  p2p_conn_accept(f, l, s);
}
}  // namespace

void p2p_tunnel_thread() {
  ForwardService& f = forward();
  std::vector<uint8_t> buffer(kLocalReadSize);
  std::vector<std::shared_ptr<p2p_listener>> listeners;
  std::vector<std::shared_ptr<p2p_conn>> conns;
  std::vector<pollfd> fds;
  while (f.run.load()) {
    reap(f);
    listeners.clear();
    conns.clear();
    fds.clear();
    fds.push_back({f.wake_fd.load(), POLLIN, 0});  // new mappings and the stop
    bool any_conn = false;
    {
      std::lock_guard<std::mutex> guard(f.listener_lock);
      for (const auto& l : f.listeners) {
        listeners.push_back(l);
        fds.push_back({l->sock, POLLIN, 0});
      }
    }
    {
      const int64_t now_us = tick_now_us();
      std::lock_guard<std::mutex> guard(f.conn_lock);
      any_conn = !f.conns.empty();
      for (const auto& c : f.conns) {
        close_if_idle(*c, now_us);
        close_if_stalled(f, *c, now_us);
        if (c->sock == INVALID_SOCKET) continue;
        conns.push_back(c);
        short events = c->closing.load() ? 0 : POLLIN;
        if (!c->queue->empty()) events |= POLLOUT;
        fds.push_back({c->sock, events, 0});
      }
    }
    // With sockets to watch the wait keeps its 20 ms period: peer data queued
    // for a socket and the SOCKS request time-out are seen at that pace.
    // Without mappings or connections there is nothing to do until a mapping
    // is opened or the service stops, and both wake the eventfd.
    const int timeout = listeners.empty() && !any_conn ? -1 : scaled_ms(kWaitMs);
    const int ready = poll(fds.data(), fds.size(), timeout);
    if (ready < 0) {
      if (errno != EINTR) sleep_ms(kErrorSleepMs);
      continue;
    }
    if (fds[0].revents & POLLIN) wake_drain(f);
    if (ready == 0) continue;
    size_t i = 1;
    for (const auto& l : listeners) {
      if (fds[i++].revents & POLLIN) accept_on(f, *l);
    }
    for (const auto& c : conns) {
      const short revents = fds[i++].revents;
      if (c->sock == INVALID_SOCKET) continue;
      if (revents & (POLLOUT | POLLERR)) {
        if (!c->queue->empty()) write_front(*c);
      } else if (revents & (POLLIN | POLLHUP | POLLERR)) {
        if (!c->closing.load()) read_local(f, *c, buffer.data());
      }
    }
  }
}

}  // namespace p2p
