#pragma once
// The tunnel thread's handling of its connections, shared by its loop
// (forward_tunnel.cpp) and its watch over idle and stalling connections
// (forward_watch.cpp). Tunnel thread only.
#include <cstdint>
#include <memory>
#include <vector>

#include "cloud/p2p/forward_state.h"
#include "cloud/p2p/local_reader.h"

namespace p2p {

void close_socket(p2p_conn& c);
// Closes the socket with a reset: the client lost peer bytes and must not
// take what it received for the whole.
void abort_socket(p2p_conn& c);
// The local side ended or failed: its socket is closed at once and, when the
// peer has the stream, the close goes out on the slot's sender (after the
// message that may be with it) and the peer answers before it goes.
void end_locally(ForwardService& f, const std::shared_ptr<p2p_conn>& c);
// Closes a connection that stalls its session: what it holds is dropped, the
// client's socket reset and the peer told through the close queue.
void drop_stalled(ForwardService& f, p2p_conn& c);

// Applies the time limits to the connections: a SOCKS request not sent, a
// half-closed connection that carries nothing, a client that reads nothing
// while its queue refuses, and one whose refusals hold up a connection of
// its session that waits. `elapsed_us` is the time since the last call.
void watch_connections(ForwardService& f, ClientReadGauge& gauge,
                       const std::vector<std::shared_ptr<p2p_conn>>& conns, int64_t now_us, int64_t elapsed_us);

}  // namespace p2p
