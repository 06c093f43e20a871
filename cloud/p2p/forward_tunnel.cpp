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
#include "cloud/p2p/local_reader.h"
#include "cloud/p2p/p2p.h"
#include "cloud/p2p/wire.h"

namespace p2p {

namespace {
constexpr int kWaitMs = 20;
constexpr int kErrorSleepMs = 10;
constexpr int kReceiveBuffer = 7800;
constexpr size_t kSocksRequestSize = 8;
constexpr int64_t kReadCheckUs = 100000;

void close_socket(p2p_conn& c) {
  if (c.sock == INVALID_SOCKET) return;
  closesocket(c.sock);
  c.sock = INVALID_SOCKET;
}

// Peer bytes go to the socket once the stream is open and, for a SOCKS
// connection, its reply is written.
bool writable(const p2p_conn& c) {
  return !c.ending && c.open_confirmed.load() && !c.reply_due.load() && !c.queue->empty();
}

void reap(ForwardService& f) {
  std::lock_guard<std::mutex> guard(f.conn_lock);
  f.conns.remove_if([](const std::shared_ptr<p2p_conn>& c) {
    return c->closing.load() && (c->sock == INVALID_SOCKET || c->queue->empty());
  });
}

// The local side ended or failed: no more of its socket's bytes are handled;
// the peer is told (and answers) before the closing flag is set.
void end_locally(ForwardService& f, const std::shared_ptr<p2p_conn>& c) {
  c->ending = true;
  c->sending.store(true);
  post_send(f, c->slot, [&f, c] {
    send_control(c->slot, kControlClose, c->id, nullptr, 0, true);
    c->closing.store(true);
    c->sending.store(false);
    wake_tunnel(f);
  });
}

// Each mapping has its own connection limit, so a storm of local connections
// on one forwarded port leaves the others usable.
size_t connections_of(ForwardService& f, uint16_t mapping_port) {
  std::lock_guard<std::mutex> guard(f.conn_lock);
  size_t count = 0;
  for (const auto& c : f.conns) count += c->mapping_port == mapping_port ? 1 : 0;
  return count;
}

// Sends the open control message on the slot's sender; a SOCKS connection
// gets its reply written before any of the peer's bytes.
void open_stream(ForwardService& f, const std::shared_ptr<p2p_conn>& c, bool socks) {
  c->sending.store(true);
  post_send(f, c->slot, [&f, c, socks] {
    if (send_control(c->slot, kControlOpen, c->id, c->target_host, c->target_port, true)) {
      if (socks) c->reply_due.store(true);
      c->open_confirmed.store(true);
    } else {
      c->closing.store(true);
    }
    c->sending.store(false);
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
  if (length < kSocksRequestSize || data[0] != 0x04 || data[1] != 0x01) return false;
  c->target_port = static_cast<uint16_t>((data[2] << 8) | data[3]);
  char host[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, data + 4, host, sizeof host);
  copy_text(c->target_host, sizeof c->target_host, host);
  std::memcpy(c->socks_reply, data, kSocksRequestSize);
  c->socks_reply[0] = 0x00;
  c->socks_reply[1] = 0x5A;
  open_stream(f, c, true);
  return true;
}

void write_socks_reply(ForwardService& f, const std::shared_ptr<p2p_conn>& c) {
  c->reply_due.store(false);
  if (send(c->sock, c->socks_reply, kSocksRequestSize, MSG_NOSIGNAL) != static_cast<ssize_t>(kSocksRequestSize))
    end_locally(f, c);
}

// The local client's bytes go to the peer as one message on the connection's
// stream, waiting for the acknowledgement on the slot's sender.
void p2p_conn_on_local_data(ForwardService& f, const std::shared_ptr<p2p_conn>& c, const uint8_t* data,
                            size_t length) {
  c->sending.store(true);
  post_send(f, c->slot, [&f, c, bytes = std::vector<uint8_t>(data, data + length)] {
    const int n = static_cast<int>(bytes.size());
    auto l = listener_of_slot(c->slot);
    if (l && p2p_peer_send(c->slot, c->id, 0, bytes.data(), n, 1) == n) {
      f.stats.update(0, bytes.size());
      l->stats.update(0, bytes.size());
    } else {
      c->closing.store(true);
    }
    c->sending.store(false);
    wake_tunnel(f);
  });
}

void write_front(ForwardService& f, const std::shared_ptr<p2p_conn>& c) {
  p2p_record r;
  if (!c->queue->front(&r)) return;
  const ssize_t n = send(c->sock, r.data + c->front_written, r.length - c->front_written, MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    c->queue->reset();
    c->front_written = 0;
    end_locally(f, c);
    return;
  }
  c->written += static_cast<uint64_t>(n);
  c->front_written += static_cast<uint32_t>(n);
  if (c->front_written >= r.length) {
    c->queue->pop();
    c->front_written = 0;
  }
}

void read_local(ForwardService& f, const std::shared_ptr<p2p_conn>& c, uint8_t* buffer) {
  const ssize_t n = recv(c->sock, buffer, kLocalReadSize, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    close_socket(*c);
    end_locally(f, c);
    return;
  }
  if (c->open_confirmed.load()) {
    p2p_conn_on_local_data(f, c, buffer, static_cast<size_t>(n));
  } else if (!socks_connect(f, c, buffer, static_cast<size_t>(n))) {
    c->closing.store(true);
  }
}

// While its queue refuses the peer's data, a connection's stalled clock
// restarts whenever its local client has read more since the last look (a
// look every 100 ms: each asks the kernel twice).
void note_reads(p2p_conn& c, int64_t now_us) {
  int64_t since = c.refused_since_us.load();
  if (since == kNotRefused) {
    c.read_mark = -1;
    return;
  }
  if (c.read_mark >= 0 && now_us - c.read_checked_us < kReadCheckUs) return;
  c.read_checked_us = now_us;
  const int64_t read = bytes_read_by_client(c.sock, c.written);
  if (read < 0) return;
  if (c.read_mark >= 0 && read > c.read_mark) c.refused_since_us.compare_exchange_strong(since, kNotRefused);
  if (read > c.read_mark) c.read_mark = read;
}

// A local client that never completes its SOCKS request would hold its place
// in the mapping's limit for ever; the peer has not heard of it yet, so it is
// only closed here.
void close_if_idle(p2p_conn& c, int64_t now_us) {
  if (c.open_confirmed.load() || c.closing.load() || c.sending.load()) return;
  if (now_us - c.created_us < kSocksRequestTimeoutS * 1000000) return;
  close_socket(c);
  c.closing.store(true);
}

// A local client that reads nothing while its full queue refuses the peer's
// data holds up every connection of the session: after a while it is closed,
// what it holds dropped, and the peer told through the close queue (the
// connection lock is held, so nothing is sent here).
void close_if_stalled(ForwardService& f, p2p_conn& c, int64_t now_us) {
  const int64_t since = c.refused_since_us.load();
  if (c.closing.load() || c.ending || since == kNotRefused) return;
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
        short events = c->closing.load() || c->ending || c->sending.load() ? 0 : POLLIN;
        if (writable(*c)) events |= POLLOUT;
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
    size_t i = 1;
    for (const auto& l : listeners) {
      if (fds[i++].revents & POLLIN) accept_on(f, *l);
    }
    for (const auto& c : conns) {
      const short revents = fds[i++].revents;
      if (c->sock == INVALID_SOCKET || c->ending) continue;
      if (c->reply_due.load()) write_socks_reply(f, c);
      if (c->ending) continue;
      if ((revents & (POLLOUT | POLLERR)) && writable(*c)) {
        write_front(f, c);
      } else if (revents & (POLLIN | POLLHUP | POLLERR)) {
        if (!c->closing.load() && !c->sending.load()) read_local(f, c, buffer.data());
      }
      if (c->sock != INVALID_SOCKET) note_reads(*c, tick_now_us());
    }
  }
}

}  // namespace p2p
