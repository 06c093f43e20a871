/*
 * Builds channel records whose connection operations come from the built-in TCP table or from a
 * table registered for type 1; every channel gets the same send and receive functions.
 * netchan_create copies the chosen table into the record and calls init. netchan_destroy calls
 * close and then the owed cleanup before freeing the record. The TCP operations keep the
 * descriptor in the atomic sock, and close swaps in INVALID_SOCKET so that only one caller closes
 * a given descriptor.
 */
#include "sdk/net/netchan.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "sdk/net/net_socket.h"
#include "sdk/runtime/bounded_copy.h"

namespace {

// Atomic because registration and creation may run on different threads. Each channel copies the
// table by value.
std::atomic<const netchan_ops*> p2p_ops{nullptr};

bool copy_field(char* field, size_t size, const char* text) {
  return bounded_copy(field, size, text, CopyOverflow::kRefuse);
}

}  // namespace

int netchan_register_type(uint32_t type, const netchan_ops* ops) {
  if (type != NETCHAN_P2P) return -1;
  p2p_ops.store(ops);
  return 0;
}

netchan* netchan_create(uint32_t type, const char* host, int port, const char* peer_id) {
  netchan_ops ops{};
  if (type == NETCHAN_TCP) {
    ops = {netchan_tcp_init, netchan_tcp_cleanup, netchan_tcp_connect, netchan_tcp_close,
           netchan_tcp_is_connected, netchan_tcp_connect_start};
  } else if (type == NETCHAN_P2P) {
    const netchan_ops* registered = p2p_ops.load();
    if (!registered) return nullptr;
    ops = *registered;
  } else {
    return nullptr;
  }
  // connect_start is the only operation that may be null.
  if (!ops.init || !ops.cleanup || !ops.connect || !ops.close || !ops.is_connected)
    return nullptr;
  auto* channel = new (std::nothrow) netchan();
  if (!channel) return nullptr;
  channel->type = type;
  channel->port = static_cast<uint16_t>(port);
  // The copies refuse overflow rather than truncate. init has not run yet, so deleting the record
  // here owes no cleanup.
  if (!copy_field(channel->host, sizeof(channel->host), host && *host ? host : "127.0.0.1") ||
      !copy_field(channel->peer_id, sizeof(channel->peer_id), peer_id)) {
    delete channel;
    return nullptr;
  }
  channel->init = ops.init;
  channel->cleanup = ops.cleanup;
  channel->connect = ops.connect;
  channel->close = ops.close;
  channel->is_connected = ops.is_connected;
  channel->connect_start = ops.connect_start;
  channel->send = netchan_send;
  channel->recv = netchan_recv;
  channel->recv_timeout = netchan_recv_timeout;
  if (channel->init(channel) != 0) {
    delete channel;
    return nullptr;
  }
  channel->started = true;
  return channel;
}

void netchan_destroy(netchan** channel) {
  if (!channel || !*channel) return;
  netchan* c = *channel;
  c->close(c);
  if (c->started) c->cleanup(c);
  delete c;
  *channel = nullptr;
}

int netchan_set_state_callback(netchan* channel, netchan_state_fn callback) {
  if (channel) channel->state_callback.store(callback);
  return 0;
}

int netchan_tcp_init(netchan* channel) {
  if (net_startup() != 0) return -1;
  channel->sock.store(INVALID_SOCKET);
  return 0;
}

void netchan_tcp_cleanup(netchan*) { net_cleanup(); }

int netchan_tcp_connect(netchan* channel) {
  SOCKET s = net_socket(NET_SOCK_STREAM);
  // net_socket returns its negative code as the SOCKET value, and that code is passed on
  // unchanged.
  if (s < 0) return s;
  // The socket is stored before connecting, so another thread sees is_connected report 1 while the
  // connect is under way.
  channel->sock.store(s);
  channel->closed.store(0);
  int rc = net_connect(s, channel->host, channel->port);
  if (rc != 0) {
    // -4100 leaves the socket open; -4102 has closed it already.
    if (rc == NET_ERR_RESOLVE) net_closesocket(s);
    channel->sock.store(INVALID_SOCKET);
  }
  return rc;
}

int netchan_tcp_connect_start(netchan* channel) {
  sockaddr_in address{};
  int rc = net_resolve_ipv4(channel->host, channel->port, &address);
  if (rc != 0) return rc;
  SOCKET s = net_socket(NET_SOCK_STREAM);
  if (s < 0) return s;
  if (net_set_nonblocking(s) != 0) {
    net_closesocket(s);
    return NET_ERR_CONNECT;
  }
  channel->closed.store(0);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    channel->sock.store(s);
    return 0;
  }
  int error = WSAGetLastError();
  if (error != WSAEWOULDBLOCK && error != WSAEINPROGRESS && errno != EINTR) {
    net_closesocket(s);
    return NET_ERR_CONNECT;
  }
  // Unlike netchan_tcp_connect, this path leaves the socket non-blocking.
  channel->sock.store(s);
  return 1;
}

int netchan_tcp_close(netchan* channel) {
  // closed is set first so the HTTP client's loops stop. The exchange hands the descriptor to only
  // one of two concurrent closers.
  channel->closed.store(1);
  SOCKET s = channel->sock.exchange(INVALID_SOCKET);
  if (s == INVALID_SOCKET) return 0;
  return net_closesocket(s);
}

int netchan_tcp_is_connected(netchan* channel) {
  return channel->sock.load() != INVALID_SOCKET ? 1 : 0;
}

int netchan_send(netchan* channel, const void* data, int length) {
  return net_send(channel->sock.load(), data, length);
}

int netchan_recv(netchan* channel, void* buffer, int size) {
  return net_recv(channel->sock.load(), buffer, size);
}

int netchan_recv_timeout(netchan* channel, void* buffer, int size, int ms) {
  if (!buffer || size < 1) return -1;
  char* data = static_cast<char*>(buffer);
  int count = 0;
  data[0] = '\0';
  for (;;) {
    pollfd pfd{channel->sock.load(), POLLIN, 0};
    int rc;
    do {
      // Each pass waits the full ms again, so ms bounds the quiet time between arrivals, not the
      // whole call.
      rc = ::poll(&pfd, 1, ms < 0 ? -1 : ms);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return -1;
    if (rc == 0) return count;
    // One byte is kept for the NUL. With size 8, the loop stops after 7 bytes, when room reaches
    // 0.
    int room = size - 1 - count;
    if (room <= 0) return count;
    int got = net_recv(pfd.fd, data + count, room);
    if (got < 0) return -1;
    if (got == 0) return count;
    count += got;
    data[count] = '\0';
  }
}
