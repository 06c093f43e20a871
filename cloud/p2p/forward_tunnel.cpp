// The tunnel thread: accepts connections on the forwarded ports, moves bytes
// between the local sockets and the peer's streams, and reaps connections that
// ended. Each connection's state says what its socket is polled for.
#include "cloud/p2p/forward_tunnel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cloud/p2p/clock.h"
#include "cloud/p2p/p2p.h"
#include "cloud/p2p/wire.h"

namespace p2p {

namespace {
constexpr int kWaitMs = 20;
constexpr int kErrorSleepMs = 10;
constexpr int kReceiveBuffer = 7800;
constexpr short kFailed = POLLERR | POLLHUP | POLLNVAL;

bool would_block(ssize_t n) { return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR); }

void reap(ForwardService& f) {
  std::lock_guard<std::mutex> guard(f.conn_lock);
  f.conns.remove_if([](const std::shared_ptr<p2p_conn>& c) { return c->state.load() == ConnState::kClosed; });
}

// The tunnel thread closed the socket: the connection goes, at once when the
// peer has no stream to close (or has ended it), else once its close is sent.
// True when the close is to be sent.
bool leave_after_local_end(p2p_conn& c) {
  ConnState seen = c.state.load();
  for (;;) {
    if (seen == ConnState::kEnding || seen == ConnState::kClosed) return false;
    const bool peer_has_it = seen != ConnState::kRequest && seen != ConnState::kDraining;
    if (c.state.compare_exchange_weak(seen, peer_has_it ? ConnState::kEnding : ConnState::kClosed)) return peer_has_it;
  }
}

// Each mapping has its own connection limit, so a storm of local connections
// on one forwarded port leaves the others usable.
size_t connections_of(ForwardService& f, uint16_t mapping_port) {
  std::lock_guard<std::mutex> guard(f.conn_lock);
  size_t count = 0;
  for (const auto& c : f.conns) count += c->mapping_port == mapping_port ? 1 : 0;
  return count;
}

// A message of the client's (or its open) goes out: it awaits the peer's
// answer until the peer's next message for it.
void note_awaiting(p2p_conn& c) {
  if (c.watch.awaiting_from < 0) c.watch.awaiting_from = static_cast<int64_t>(c.delivered.load());
}

// Sends the open control message on the slot's sender; a SOCKS connection
// gets its reply written before any of the peer's bytes.
void open_stream(ForwardService& f, const std::shared_ptr<p2p_conn>& c, bool socks) {
  note_awaiting(*c);
  post_send(f, c->slot, [&f, c, socks] {
    if (send_control(c->slot, kControlOpen, c->id, c->target_host, c->target_port, true)) {
      move_state(c->state, ConnState::kOpening, socks ? ConnState::kReplyDue : ConnState::kOpen);
    } else {
      end_by_peer(c->state);
    }
    wake_tunnel(f);
  });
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
    c->state.store(ConnState::kOpening);
  }
  {
    std::lock_guard<std::mutex> guard(f.conn_lock);
    f.conns.push_front(c);
  }
  if (fixed) open_stream(f, c, false);
}

// The first bytes of a connection to a mapping without a fixed target: a
// SOCKS4 CONNECT (04 01, port, IPv4 address, ...), answered 00 5A once the
// peer has the stream.
bool socks_connect(ForwardService& f, const std::shared_ptr<p2p_conn>& c, const uint8_t* data, size_t length) {
  if (length < kSocksReplySize || data[0] != 0x04 || data[1] != 0x01) return false;
  c->target_port = static_cast<uint16_t>((data[2] << 8) | data[3]);
  char host[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, data + 4, host, sizeof host);
  copy_text(c->target_host, sizeof c->target_host, host);
  std::memcpy(c->socks_reply, data, kSocksReplySize);
  c->socks_reply[0] = 0x00;
  c->socks_reply[1] = 0x5A;
  if (!move_state(c->state, ConnState::kRequest, ConnState::kOpening)) return true;  // the session went meanwhile
  open_stream(f, c, true);
  return true;
}

void read_request(ForwardService& f, const std::shared_ptr<p2p_conn>& c, uint8_t* buffer) {
  const ssize_t n = recv(c->sock, buffer, kLocalReadSize, 0);
  if (would_block(n)) return;
  if (n > 0 && socks_connect(f, c, buffer, static_cast<size_t>(n))) return;
  // Anything else, or nothing: the peer has not heard of it.
  close_socket(*c);
  c->state.store(ConnState::kClosed);
}

void write_socks_reply(ForwardService& f, const std::shared_ptr<p2p_conn>& c) {
  const ssize_t n = send(c->sock, c->socks_reply, kSocksReplySize, MSG_NOSIGNAL);
  if (would_block(n)) return;
  if (n != static_cast<ssize_t>(kSocksReplySize)) {
    end_locally(f, c);
    return;
  }
  move_state(c->state, ConnState::kReplyDue, ConnState::kOpen);
}

// The local client's bytes go to the peer as one message on the connection's
// stream, waiting for the acknowledgement on the slot's sender.
void p2p_conn_on_local_data(ForwardService& f, const std::shared_ptr<p2p_conn>& c, const uint8_t* data,
                            size_t length) {
  if (!move_state(c->state, ConnState::kOpen, ConnState::kSending)) return;  // the peer ended it meanwhile
  note_awaiting(*c);
  post_send(f, c->slot, [&f, c, bytes = std::vector<uint8_t>(data, data + length)] {
    const int n = static_cast<int>(bytes.size());
    auto l = listener_of_slot(c->slot);
    if (l && p2p_peer_send(c->slot, c->id, 0, bytes.data(), n, 1) == n) {
      f.stats.update(0, bytes.size());
      l->stats.update(0, bytes.size());
      move_state(c->state, ConnState::kSending, ConnState::kOpen);
    } else {
      end_by_peer(c->state);
    }
    wake_tunnel(f);
  });
}

// Writes what the socket takes of the oldest queued record; false when the
// socket failed.
bool write_front(p2p_conn& c) {
  p2p_record r;
  if (!c.queue->front(&r)) return true;
  const ssize_t n = send(c.sock, r.data + c.front_written, r.length - c.front_written, MSG_NOSIGNAL);
  if (would_block(n)) return true;
  if (n <= 0) {
    c.queue->reset();
    c.front_written = 0;
    return false;
  }
  c.watch.written += static_cast<uint64_t>(n);
  c.watch.last_written_us = tick_now_us();
  c.front_written += static_cast<uint32_t>(n);
  if (c.front_written >= r.length) {
    c.queue->pop();
    c.front_written = 0;
  }
  return true;
}

// The tunnel protocol has no half-close: a client that ends its sending
// keeps its connection for the peer's answer, until the peer ends it or the
// connection carries nothing for the idle time.
void read_local(ForwardService& f, const std::shared_ptr<p2p_conn>& c, uint8_t* buffer) {
  const ssize_t n = recv(c->sock, buffer, kLocalReadSize, 0);
  if (would_block(n)) return;
  if (n < 0) {
    end_locally(f, c);
  } else if (n == 0) {
    c->watch.last_written_us = tick_now_us();
    move_state(c->state, ConnState::kOpen, ConnState::kHalfClosed);
  } else {
    p2p_conn_on_local_data(f, c, buffer, static_cast<size_t>(n));
  }
}

// A socket the peer ended: what it holds goes out, then the connection goes.
void drain(p2p_conn& c, short revents) {
  if ((revents & POLLOUT) && !write_front(c)) revents |= POLLERR;
  if ((revents & kFailed) || c.queue->empty()) {
    c.queue->reset();
    close_socket(c);
    c.state.store(ConnState::kClosed);
  }
}

void on_events(ForwardService& f, const std::shared_ptr<p2p_conn>& c, short revents, uint8_t* buffer) {
  switch (c->state.load()) {
    case ConnState::kRequest:
      if (revents & (POLLIN | kFailed)) read_request(f, c, buffer);
      return;
    case ConnState::kReplyDue:
      if (revents & kFailed) {
        end_locally(f, c);
      } else if (revents & POLLOUT) {
        write_socks_reply(f, c);
      }
      return;
    case ConnState::kOpen:
      if ((revents & POLLOUT) && !write_front(*c)) {
        end_locally(f, c);
      } else if (revents & (POLLIN | kFailed)) {
        read_local(f, c, buffer);  // an error or hang-up shows in the read
      }
      return;
    case ConnState::kOpening:
    case ConnState::kSending:
    case ConnState::kHalfClosed:
      if (((revents & POLLOUT) && !write_front(*c)) || (revents & kFailed)) end_locally(f, c);
      return;
    case ConnState::kDraining:
      drain(*c, revents);
      return;
    case ConnState::kEnding:
    case ConnState::kClosed:
      return;
  }
}

void accept_on(ForwardService& f, p2p_listener& l) {
  const SOCKET s = accept4(l.sock, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (s < 0) return;
  int size = kReceiveBuffer;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  p2p_conn_accept(f, l, s);
}
}  // namespace

void close_socket(p2p_conn& c) {
  if (c.sock == INVALID_SOCKET) return;
  closesocket(c.sock);
  c.sock = INVALID_SOCKET;
}

void abort_socket(p2p_conn& c) {
  if (c.sock == INVALID_SOCKET) return;
  const linger reset{1, 0};
  setsockopt(c.sock, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close_socket(c);
}

void end_locally(ForwardService& f, const std::shared_ptr<p2p_conn>& c) {
  close_socket(*c);
  if (!leave_after_local_end(*c)) return;
  post_send(f, c->slot, [&f, c] {
    send_control(c->slot, kControlClose, c->id, nullptr, 0, true);
    move_state(c->state, ConnState::kEnding, ConnState::kClosed);
    wake_tunnel(f);
  });
}

void drop_stalled(ForwardService& f, p2p_conn& c) {
  const bool peer_has_it = takes_peer_data(c.state.exchange(ConnState::kClosed));
  c.queue->reset();
  c.front_written = 0;
  abort_socket(c);
  if (peer_has_it) queue_peer_close(f, c.slot, c.id, 0);
}

void p2p_tunnel_thread() {
  ForwardService& f = forward();
  ClientReadGauge gauge;
  std::vector<uint8_t> buffer(kLocalReadSize);
  std::vector<std::shared_ptr<p2p_listener>> listeners;
  std::vector<std::shared_ptr<p2p_conn>> conns, polled;
  std::vector<pollfd> fds;
  int64_t last_watch_us = tick_now_us();
  while (f.run.load()) {
    reap(f);
    listeners.clear();
    conns.clear();
    polled.clear();
    fds.clear();
    fds.push_back({f.wake_fd.load(), POLLIN, 0});  // new mappings and the stop
    {
      std::lock_guard<std::mutex> guard(f.listener_lock);
      for (const auto& l : f.listeners) {
        listeners.push_back(l);
        fds.push_back({l->sock, POLLIN, 0});
      }
    }
    {
      std::lock_guard<std::mutex> guard(f.conn_lock);
      conns.assign(f.conns.begin(), f.conns.end());
    }
    const int64_t now_us = tick_now_us();
    watch_connections(f, gauge, conns, now_us, now_us > last_watch_us ? now_us - last_watch_us : 0);
    last_watch_us = now_us;
    for (const auto& c : conns) {
      // A socket whose peer ended it and that holds nothing more goes now.
      if (c->state.load() == ConnState::kDraining && c->queue->empty()) drain(*c, 0);
      const int events = polled_events(c->state.load(), !c->queue->empty());
      if (events < 0 || c->sock == INVALID_SOCKET) continue;
      polled.push_back(c);
      fds.push_back({c->sock, static_cast<short>(events), 0});
    }
    // With sockets to watch the wait keeps its 20 ms period: peer data queued
    // for a socket and the time limits are seen at that pace. Without
    // mappings or connections there is nothing to do until a mapping is
    // opened or the service stops, and both wake the eventfd.
    const int timeout = listeners.empty() && conns.empty() ? -1 : scaled_ms(kWaitMs);
    const int ready = poll(fds.data(), fds.size(), timeout);
    if (ready < 0) {
      if (errno != EINTR) sleep_ms(kErrorSleepMs);
      continue;
    }
    if (fds[0].revents & POLLIN) wake_drain(f);
    size_t i = 1;
    for (const auto& l : listeners) {
      if (fds[i++].revents & POLLIN) accept_on(f, *l);
    }
    for (const auto& c : polled) {
      const short revents = fds[i++].revents;
      if (revents) on_events(f, c, revents, buffer.data());
    }
  }
}

}  // namespace p2p
