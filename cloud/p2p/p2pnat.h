#pragma once
// The P2P service as the rest of the library uses it: start and stop, the
// server state, whether a peer is online, and local TCP ports forwarded to a
// peer. Every connection accepted on a forwarded port (127.0.0.1 only) becomes
// a stream of the session with that peer; without a fixed target its first
// bytes are a SOCKS4 CONNECT that names one.
#include <cstdint>

struct p2p_mapping_info {
  char peer_address[20];
  int peer_port;
  int relay;         // 1 when the session runs through the relay
  float loss_ratio;  // of the reliable transfer
  int rate;          // send rate estimate, kilobytes per second
  int peer_nat_type;  // NAT types minus 1
  int own_nat_type;
};

// Starts the service (only when stopped): 1, or 0 when it runs already or its
// server client could not start (nothing is left running then).
int p2p_init(const char* server_host, int server_port, const char* access_key);
// 1 registered, 0 not yet, -1 not started, -2 login refused, -3 keepalive off.
int p2p_status();
// 1 online, 0 offline, -1 no valid answer, -2 not started.
int p2p_peer_online(const char* peer_id);
// The local port of the new mapping; 0 when one with that local port exists;
// -1 when no listener could be made. target_port 0: SOCKS4 names the target;
// local_port 0: a free port is chosen.
int p2p_open_mapping(const char* peer_id, const char* target_host, int target_port, int local_port);
// 1 the mapping's session is connected (info filled when given), 0 not, -1 no
// such mapping.
int p2p_mapping_state(int local_port, p2p_mapping_info* info);
void p2p_close_mapping(int local_port);
// Stops every thread of the service and frees everything; a later p2p_init
// starts afresh.
void p2p_shutdown();
