#pragma once
// Thin socket wrappers that turn failures into the socket-layer codes. IPv4
// only. A socket is a descriptor; "no socket" is -1.
#include <cstdint>

#include "platform/sockets/winsock.h"

constexpr int NET_ERR_STARTUP = -4097;     // version 2.0 not available
constexpr int NET_ERR_REUSEADDR = -4098;   // socket made, SO_REUSEADDR failed (closed)
constexpr int NET_ERR_SOCKET = -4099;      // no socket could be created
constexpr int NET_ERR_RESOLVE = -4100;     // host or port does not resolve
constexpr int NET_ERR_BIND = -4101;        // bind failed (closed)
constexpr int NET_ERR_CONNECT = -4102;     // connect failed or timed out (closed)
constexpr int NET_ERR_CLOSE = -4103;       // closing failed

constexpr int NET_SOCK_STREAM = 1;
constexpr int NET_SOCK_DGRAM = 2;
constexpr int NET_CONNECT_TIMEOUT_MS = 5000;

// 0, or -4097 unless exactly 2.0 was granted. Pair each 0 with net_cleanup.
int net_startup();
void net_cleanup();
// An IPv4 socket (1 stream, 2 datagram) with SO_REUSEADDR = 1; -4099, -4098.
SOCKET net_socket(int type);
// 0; -4100 (the socket stays open); -4101 (the socket is closed).
int net_bind(SOCKET s, const char* host, int port);
// Connects within 5 seconds and leaves the socket blocking. 0; -4100 (the
// socket stays open); -4102 (the socket is closed).
int net_connect(SOCKET s, const char* host, int port);
// Resolves host:port to an IPv4 address (the first IPv4 answer, even when
// IPv6 answers come first); 0 or -4100.
int net_resolve_ipv4(const char* host, int port, struct sockaddr_in* out);
int net_closesocket(SOCKET s);
int net_close(SOCKET s);
int net_recv(SOCKET s, void* buffer, int length);
int net_send(SOCKET s, const void* data, int length);
int net_sendto(SOCKET s, const void* data, int length, const char* ipv4, int port);
int net_set_broadcast(SOCKET s);
int net_set_multicast_ttl(SOCKET s);
int net_join_multicast(SOCKET s, const char* group);
int net_leave_multicast(SOCKET s, const char* group);
int net_set_nonblocking(SOCKET s);
int net_set_blocking(SOCKET s);
// ws_select for reading; a negative time-out waits without limit.
int net_select_read(int count, ws_fd_set* read, int timeout_ms);
