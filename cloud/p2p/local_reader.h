#pragma once
// How much of what was written to a forwarded connection its local client
// has read. The kernel's own signs of progress (room in the send buffer, the
// unsent bytes falling) come in steps of tens of kilobytes when the client's
// receive buffer is full, and now and then without any read at all when the
// client's kernel compacts its queue; the client's unread bytes, asked of
// the kernel for its socket (always on this host), tell each read.
#include <netinet/in.h>

#include <cstdint>

#include "platform/sockets/winsock.h"

namespace p2p {

// Asks the kernel through one socket-diagnostics socket, opened at the first
// question and kept: its owner asks every 100 ms for each stalled connection.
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

private:
  int64_t unread_at(const sockaddr_in& local, const sockaddr_in& remote);

  int diag_ = -1;
  uint32_t sequence_ = 0;
};

}  // namespace p2p
