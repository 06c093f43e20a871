#pragma once
// How much of what was written to a forwarded connection its local client
// has read. The kernel's own signs of progress (room in the send buffer, the
// unsent bytes falling) come in steps of tens of kilobytes when the client's
// receive buffer is full, and now and then without any read at all when the
// client's kernel compacts its queue; the client's unread bytes, asked of
// the kernel for its socket (always on this host), tell each read.
#include <cstdint>

#include "platform/sockets/winsock.h"

namespace p2p {

// Bytes the client of `s` (the service's end) has read, given the bytes
// `written` to `s` so far; -1 when the socket cannot say. A value may fall
// short of the truth while bytes move between the two ends. Where the kernel
// does not answer for the client's socket, the bytes the client's kernel
// acknowledged stand in.
int64_t bytes_read_by_client(SOCKET s, uint64_t written);

}  // namespace p2p
