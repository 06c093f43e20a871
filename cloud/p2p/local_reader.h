#pragma once
// How much of what was written to a forwarded connection its local client
// has read. The kernel's own signs of progress (room in the send buffer, the
// unsent bytes falling) come in steps of tens of kilobytes when the client's
// receive buffer is full, and now and then without any read at all when the
// client's kernel compacts its queue; the client's unread bytes, asked of
// the kernel for its socket (always on this host), tell each read.
#include <linux/inet_diag.h>
#include <netinet/in.h>

#include <cstdint>

#include "platform/sockets/winsock.h"

namespace p2p {

// Asks the kernel through one socket-diagnostics socket, opened at the first
// question and kept: its owner asks every 100 ms for each stalled or
// half-closed connection.
// One thread's.
class ClientReadGauge {
public:
  ClientReadGauge() = default;
  ~ClientReadGauge();
  ClientReadGauge(const ClientReadGauge&) = delete;
  ClientReadGauge& operator=(const ClientReadGauge&) = delete;

  // Bytes the client of `s` (the service's end) has read, given the bytes
  // `written` to `s` so far; -1 when the socket cannot say. A value may fall
  // short of the truth while bytes move between the two ends. Where the
  // kernel does not answer for the client's socket, the bytes the client's
  // kernel acknowledged stand in.
  int64_t bytes_read_by_client(SOCKET s, uint64_t written);

  // Whether the client of `s` has closed its socket: nobody reads there any
  // more (a client that only ended its sending still does). False when the
  // kernel cannot say.
  bool client_closed(SOCKET s);

private:
  bool describe(const sockaddr_in& local, const sockaddr_in& remote, inet_diag_msg* out);

  int diag_ = -1;
  uint32_t sequence_ = 0;
};

}  // namespace p2p
