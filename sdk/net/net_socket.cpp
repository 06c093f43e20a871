/*
 * Wraps POSIX socket calls behind Winsock-style names such as WSAStartup and closesocket, and maps
 * their failures to the NET_ERR codes. Lookups go through first_ipv4, which keeps only the first
 * IPv4 answer. net_connect resolves the host, switches the socket to non-blocking, waits on poll
 * under a deadline and switches it back to blocking. Some failure paths close the socket they were
 * given, so the code that comes back tells whether the caller still owns it.
 */
#include "sdk/net/net_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/win32/eventlog.h"
#include "platform/win32/time.h"
#include "sdk/runtime/trace.h"

namespace {

// The first IPv4 answer of a resolution, or false.
bool first_ipv4(const char* host, const char* port, const addrinfo* hints, sockaddr_in* out) {
  // Walks the whole list because IPv6 entries may come before IPv4 ones. The list is freed whether
  // or not a match is found.
  addrinfo* list = nullptr;
  if (getaddrinfo(host, port, hints, &list) != 0 || !list) return false;
  bool found = false;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      std::memcpy(out, ai->ai_addr, sizeof(sockaddr_in));
      found = true;
      break;
    }
  }
  freeaddrinfo(list);
  return found;
}

int set_option(SOCKET s, int level, int name, const void* value, socklen_t size) {
  return setsockopt(s, level, name, value, size) == 0 ? 0 : -1;
}

// The group must be a dotted IPv4 literal, since inet_pton does no name lookup. A null or
// unparsable group traces EINVAL and returns -1 without calling setsockopt.
int multicast_membership(SOCKET s, const char* group, int option) {
  ip_mreq req{};
  if (!group || inet_pton(AF_INET, group, &req.imr_multiaddr) != 1) {
    zr_trace("setsockopt() failed: %s\n", strerror(EINVAL));
    return -1;
  }
  req.imr_interface.s_addr = htonl(INADDR_ANY);
  if (setsockopt(s, IPPROTO_IP, option, &req, sizeof(req)) != 0) {
    zr_trace("setsockopt() failed: %s\n", strerror(errno));
    return -1;
  }
  return 0;
}

}  // namespace

int net_startup() {
  WSADATA data{};
  if (WSAStartup(MAKEWORD(2, 0), &data) != 0) return NET_ERR_STARTUP;
  // A grant of any version other than 2.0 is released here, so a failed startup owes no
  // net_cleanup.
  if (data.wVersion != MAKEWORD(2, 0)) {
    WSACleanup();
    return NET_ERR_STARTUP;
  }
  return 0;
}

void net_cleanup() { WSACleanup(); }

SOCKET net_socket(int type) {
  // Any type other than 1 or 2 gives kind -1, which skips socket() and ends in NET_ERR_SOCKET.
  int kind = type == NET_SOCK_STREAM ? SOCK_STREAM : type == NET_SOCK_DGRAM ? SOCK_DGRAM : -1;
  SOCKET s = kind < 0 ? INVALID_SOCKET : ::socket(AF_INET, kind | SOCK_CLOEXEC, 0);
  if (s < 0) return NET_ERR_SOCKET;
  int one = 1;
  if (set_option(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
    closesocket(s);
    return NET_ERR_REUSEADDR;
  }
  return s;
}

int net_resolve_ipv4(const char* host, int port, sockaddr_in* out) {
  char port_text[16];
  // Sixteen bytes hold any int in decimal with its sign and NUL; for example 8080 becomes "8080".
  snprintf(port_text, sizeof(port_text), "%d", port);
  addrinfo hints{};
  // The first pass accepts any family and keeps the first IPv4 answer among them. The second pass
  // asks for IPv4 TCP answers only.
  hints.ai_flags = AI_CANONNAME;
  hints.ai_family = AF_UNSPEC;
  if (first_ipv4(host, port_text, &hints, out)) return 0;
  hints = addrinfo{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  if (first_ipv4(host, port_text, &hints, out)) return 0;
  zr_trace("getaddrinfo fail");
  return NET_ERR_RESOLVE;
}

int net_bind(SOCKET s, const char* host, int port) {
  char port_text[16];
  snprintf(port_text, sizeof(port_text), "%d", port);
  sockaddr_in address{};
  // An empty host is passed as null, leaving the choice of address to getaddrinfo. A resolve
  // failure leaves s open; a bind failure closes it.
  if (!first_ipv4(host && *host ? host : nullptr, port_text, nullptr, &address))
    return NET_ERR_RESOLVE;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    closesocket(s);
    return NET_ERR_BIND;
  }
  return 0;
}

int net_connect(SOCKET s, const char* host, int port) {
  sockaddr_in address{};
  if (net_resolve_ipv4(host, port, &address) != 0) return NET_ERR_RESOLVE;
  if (net_set_nonblocking(s) != 0) {
    closesocket(s);
    return NET_ERR_CONNECT;
  }
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    int error = WSAGetLastError();
    // Only a connect that is still in progress goes on to the wait. Any other failure closes the
    // socket.
    if (error != WSAEWOULDBLOCK && error != WSAEINPROGRESS && errno != EINTR) {
      closesocket(s);
      return NET_ERR_CONNECT;
    }
    // Wait for writability, keeping the 5-second bound across interruptions.
    uint64_t deadline = GetTickCount64() + NET_CONNECT_TIMEOUT_MS;
    int rc;
    for (;;) {
      uint64_t now = GetTickCount64();
      // The remaining time is computed from the deadline on every pass. An interruption after 2000
      // ms leaves 3000 ms, not a fresh 5000. Once the deadline has passed, left is 0 and poll
      // returns at once.
      int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
      pollfd pfd{s, POLLOUT, 0};
      rc = ::poll(&pfd, 1, left);
      if (rc < 0 && errno == EINTR) continue;
      break;
    }
    int pending = 0;
    socklen_t size = sizeof(pending);
    // rc 0 means the deadline passed and rc < 0 means poll failed. Otherwise SO_ERROR holds the
    // connect's own outcome, which is 0 on success.
    if (rc <= 0 || getsockopt(s, SOL_SOCKET, SO_ERROR, &pending, &size) != 0 || pending != 0) {
      closesocket(s);
      return NET_ERR_CONNECT;
    }
  }
  net_set_blocking(s);
  return 0;
}

int net_closesocket(SOCKET s) { return closesocket(s) == 0 ? 0 : NET_ERR_CLOSE; }

int net_close(SOCKET s) { return net_closesocket(s); }

int net_recv(SOCKET s, void* buffer, int length) {
  // A negative length is refused before the cast to size_t could turn it into a huge count. A
  // result of 0 means the peer closed the stream.
  if (length < 0) return -1;
  ssize_t n;
  do {
    n = ::recv(s, buffer, static_cast<size_t>(length), 0);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int>(n);
}

int net_send(SOCKET s, const void* data, int length) {
  if (length < 0) return -1;
  ssize_t n;
  do {
    // MSG_NOSIGNAL makes a send on a closed stream fail instead of raising SIGPIPE. A partial
    // count is returned as it is.
    n = ::send(s, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int>(n);
}

int net_sendto(SOCKET s, const void* data, int length, const char* ipv4, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (length < 0 || !ipv4 || inet_pton(AF_INET, ipv4, &to.sin_addr) != 1) return -1;
  ssize_t n;
  do {
    n = ::sendto(s, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&to), sizeof(to));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int>(n);
}

int net_set_broadcast(SOCKET s) {
  int one = 1;
  return set_option(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one));
}

int net_set_multicast_ttl(SOCKET s) {
  unsigned char ttl = 1;
  return set_option(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
}

int net_join_multicast(SOCKET s, const char* group) {
  return multicast_membership(s, group, IP_ADD_MEMBERSHIP);
}

int net_leave_multicast(SOCKET s, const char* group) {
  return multicast_membership(s, group, IP_DROP_MEMBERSHIP);
}

int net_set_nonblocking(SOCKET s) {
  // Reads the flags first so that adding O_NONBLOCK keeps the others. Returns -1 when either fcntl
  // call fails.
  int flags = fcntl(s, F_GETFL, 0);
  return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
}

int net_set_blocking(SOCKET s) {
  int flags = fcntl(s, F_GETFL, 0);
  return flags >= 0 && fcntl(s, F_SETFL, flags & ~O_NONBLOCK) == 0 ? 0 : -1;
}

int net_select_read(int count, ws_fd_set* read, int timeout_ms) {
  return ws_select(count, read, nullptr, nullptr, timeout_ms);
}
