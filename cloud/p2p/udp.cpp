/*
 * Wraps POSIX UDP for the P2P code. It opens IPv4 sockets bound at a fixed or random port and
 * sends with retries while the kernel buffer is full. It also resolves names to IPv4, builds and
 * prints sockaddr_in values, and waits on up to four sockets with poll before reading one datagram
 * without blocking. Sockets are opened close-on-exec, and MSG_NOSIGNAL makes a failed send return
 * an error instead of raising SIGPIPE.
 */
#include "cloud/p2p/udp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cloud/p2p/rand15.h"
#include "platform/win32/time.h"

namespace p2p {

namespace {
constexpr int kSendRetries = 200;
constexpr DWORD kSendRetryMs = 10;
}  // namespace

SOCKET udp_open(uint16_t port) {
  const SOCKET s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(port);
  if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

SOCKET udp_open_random(int low, int high, int tries) {
  // The range is clamped to valid ports, and a range left empty makes no attempt. Each try draws a
  // new port, so a port already in use only costs one try.
  if (low < 1) low = 1;
  if (high > 65535) high = 65535;
  for (int i = 0; i < tries && low <= high; ++i) {
    const SOCKET s = udp_open(static_cast<uint16_t>(rand_range(low, high)));
    if (s != INVALID_SOCKET) return s;
  }
  return INVALID_SOCKET;
}

uint16_t udp_local_port(SOCKET s) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  // Returns 0 when the socket's address cannot be read.
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  return ntohs(local.sin_port);
}

int p2p_sendto(SOCKET s, const void* data, size_t length, const sockaddr_in& to) {
  if (s == INVALID_SOCKET) return -1;
  for (int attempt = 0;; ++attempt) {
    const ssize_t sent = sendto(s, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                                sizeof to);
    if (sent >= 0) return static_cast<int>(sent);
    // errno is read right after sendto, before Sleep runs. The worst case holds the caller about 2
    // seconds: 199 sleeps of 10 ms.
    const bool full = errno == ENOBUFS || errno == EAGAIN || errno == EWOULDBLOCK;
    if (!full || attempt + 1 >= kSendRetries) return -1;
    Sleep(kSendRetryMs);
  }
}

int p2p_sendto_host(SOCKET s, const void* data, size_t length, const char* host, uint16_t port) {
  in_addr address{};
  if (!resolve_ipv4(host, &address)) return -1;
  return p2p_sendto(s, data, length, make_address(address, port));
}

bool is_invalid_name(const std::string& host) {
  static const std::string kInvalid = ".invalid";
  std::string name = host;
  // After the trailing dot is dropped, "cam.invalid." and "CAM.Invalid" both match. "invalid"
  // alone has 7 characters, is shorter than the suffix, and does not match.
  if (!name.empty() && name.back() == '.') name.pop_back();  // a fully qualified name
  if (name.size() < kInvalid.size()) return false;
  return strcasecmp(name.c_str() + name.size() - kInvalid.size(), kInvalid.c_str()) == 0;
}

bool resolve_ipv4(const char* host, in_addr* out) {
  if (!host || !*host) return false;
  // A dotted address is used as is, with no lookup. Otherwise getaddrinfo is asked for IPv4 only,
  // and its first result is used.
  if (inet_pton(AF_INET, host, out) == 1) return true;
  if (is_invalid_name(host)) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
  *out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

sockaddr_in make_address(in_addr address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr = address;
  a.sin_port = htons(port);
  return a;
}

bool make_address(const char* dotted, uint16_t port, sockaddr_in* out) {
  in_addr address{};
  if (!dotted || inet_pton(AF_INET, dotted, &address) != 1) return false;
  *out = make_address(address, port);
  return true;
}

std::string address_text(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

int udp_wait(const SOCKET* sockets, int count, int timeout_ms) {
  pollfd fds[4];
  // The pollfd array is fixed at four entries, so any other count fails with -1, the same value as
  // a poll failure.
  if (count < 1 || count > 4) return -1;
  for (int i = 0; i < count; ++i) fds[i] = {sockets[i], POLLIN, 0};
  const int ready = poll(fds, static_cast<nfds_t>(count), timeout_ms);
  if (ready <= 0) return ready;
  int mask = 0;
  for (int i = 0; i < count; ++i)
    if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) mask |= 1 << i;
  return mask;
}

int udp_receive(SOCKET s, uint8_t* buffer, size_t size, sockaddr_in* from) {
  socklen_t from_size = sizeof *from;
  const ssize_t n = recvfrom(s, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(from), &from_size);
  return n < 0 ? -1 : static_cast<int>(n);
}

void udp_wake(SOCKET s) {
  if (s != INVALID_SOCKET) shutdown(s, SHUT_RDWR);
}

}  // namespace p2p
