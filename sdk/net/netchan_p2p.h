#pragma once
// Channels of type 1: a TCP connection to the local end of a port the P2P
// service forwards to a peer. Connecting asks for the mapping; the tunnel
// monitor (one thread, a pass every second) connects the local socket once the
// peer session is up, reports state changes to the channel's state callback
// (1 connected, a negative connect code, or the mapping state while the
// session stays away) and reopens a mapping whose session does not come.
#include "sdk/net/netchan.h"

int netchan_p2p_init(netchan* channel);
void netchan_p2p_cleanup(netchan* channel);
// 0 mapping requested, -1 the P2P service did not register within 5 s (or
// the channel was closed meanwhile), -2 no mapping could be made.
int netchan_p2p_connect(netchan* channel);
int netchan_p2p_close(netchan* channel);
int netchan_p2p_is_connected(netchan* channel);

// Registers the type-1 operations. With a NAT server configured it starts the
// P2P service and the monitor (once); with the unconfigured ".invalid"
// default both wait for the first P2P use (netchan_p2p_use).
void netchan_p2p_monitor_start();
// Stops and joins the monitor and forgets its list; no later use starts the
// service or the monitor until the next netchan_p2p_monitor_start.
void netchan_p2p_monitor_stop();

// A P2P use (a peer id given to a play, a device, a tunnel or a mapping):
// starts the service, against the NAT server of the P2P_SERVER setting
// ("host" or "host:port", port 8000 by default), and the monitor where they
// were left for it and do not run.
void netchan_p2p_use();
// p2p_peer_online as a P2P use.
int netchan_p2p_peer_online(const char* peer_id);
// Waits up to 50 x 100 ms for the P2P service to be registered, starting it
// when it is not running; false when it did not register, `stop` was set or
// the monitor was stopped (which ends every such wait at once).
bool netchan_p2p_wait_service(const std::atomic<uint32_t>* stop);
