#pragma once
// UDP sockets of the P2P service.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/sockets/winsock.h"

namespace p2p {

// A UDP socket bound to all local addresses at `port` (0: any). INVALID_SOCKET
// on failure.
SOCKET udp_open(uint16_t port);
// Bound at a random port in [low, high], up to `tries` attempts.
SOCKET udp_open_random(int low, int high, int tries);
uint16_t udp_local_port(SOCKET s);

// sendto, retried up to 200 times 10 ms apart while the send buffer is full.
// Bytes sent or -1.
int p2p_sendto(SOCKET s, const void* data, size_t length, const sockaddr_in& to);
// Resolves a dotted address or a host name first; -1 when it cannot.
int p2p_sendto_host(SOCKET s, const void* data, size_t length, const char* host, uint16_t port);

// A dotted address or a host name to an IPv4 address.
bool resolve_ipv4(const char* host, in_addr* out);
// True for a name under the reserved ".invalid" domain (the placeholder of an
// unconfigured server): such a name never resolves, so no lookup is sent.
bool is_invalid_name(const std::string& host);
sockaddr_in make_address(in_addr address, uint16_t port);
bool make_address(const char* dotted, uint16_t port, sockaddr_in* out);
std::string address_text(const sockaddr_in& address);
inline bool same_endpoint(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Waits up to timeout_ms for any of the sockets to be readable. Bit i of the
// result is socket i; 0 on time-out, -1 on failure.
int udp_wait(const SOCKET* sockets, int count, int timeout_ms);
// One datagram, without waiting; its length or -1.
int udp_receive(SOCKET s, uint8_t* buffer, size_t size, sockaddr_in* from);
// Wakes a thread blocked on the socket.
void udp_wake(SOCKET s);

}  // namespace p2p
