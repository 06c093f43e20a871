#pragma once
// The P2P service's UDP client of the NAT server and its peer sessions.
// Slots are numbered 1..100; callbacks run on the slot's own thread.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/sockets/winsock.h"

struct p2p_session_callbacks {
  void (*connected)(int slot) = nullptr;
  void (*closed)(int slot, int reason) = nullptr;
  void (*stream0_data)(int slot, const uint8_t* data, int length) = nullptr;
  void (*datagram)(int slot, int stream, const uint8_t* data, int length) = nullptr;
  // A negative answer refuses the message; the sender's next poll brings it again.
  int (*message)(int slot, int stream, int flag, const uint8_t* data, int length) = nullptr;
  int (*request)(int slot, const uint8_t* data, int length) = nullptr;
  void (*answer)(int slot, int result) = nullptr;
  void (*socket_handoff)(SOCKET s, const char* peer_address, int peer_port) = nullptr;
};

// Close reasons.
enum p2p_close_reason {
  P2P_CLOSE_REFUSED = 1,
  P2P_CLOSE_KEEPALIVE_LOST = 2,
  P2P_CLOSE_NOT_CONNECTED = 3,
  P2P_CLOSE_BY_PEER = 4,
};

constexpr int P2P_MAX_SLOTS = 100;

// Starts the server client: 1, or 0 when no UDP socket could be opened.
int p2p_udp_start(const char* server_host, int server_port, const char* own_id, int local_port,
                  const p2p_session_callbacks* callbacks);
// Stops it with every session thread; 1.
int p2p_udp_stop();
// -1 no socket, -2 login refused, -3 keepalive turned off, 1 registered, 0 not yet.
int p2p_server_state();
// 1 online (info and address filled), 0 offline, -1 no valid answer, -2 no socket.
// `address` receives the address list text, `port` its port.
int p2p_query_peer(const char* peer_id, int seconds, const std::atomic<int>* run, uint8_t* info,
                   size_t info_size, char* address, size_t address_size, unsigned* port);
// A 1000 ping; with a slot it goes from the slot's main socket to the current
// server and counts as that slot's ping. Bytes sent or -1.
int p2p_send_ping(int slot, SOCKET s, const char* host, int port);
// The NAT type (0 not determined, 1 no NAT, 2..4 cone kinds, 5 symmetric, -1 unknown).
int p2p_nat_type();
// Own id (empty until the first ping answer); copied into out.
void p2p_own_id(char* out, size_t size);
// Sets the session retry limit (5 by default) and the access key.
void p2p_set_retry_limit(int limit);
void p2p_set_access_key(const char* key);

struct p2p_peer_information {
  char peer_address[16];
  int peer_port;
  int relay;
  float loss_ratio;
  int rate;  // kilobytes per second
  int peer_nat_type;
  int own_nat_type;
};

// Opens a session to a peer: -1 not registered, -2 no free slot; without
// waiting the slot, with waiting the slot once connected or 0 when it failed.
int p2p_connect_peer(const char* peer_id, int wait);
// Takes a slot for a session (peer_session 0: this side asks); slot or 0.
int p2p_session_start(const char* peer_id, uint32_t peer_session, int mode);
// Sends the slot's 1004 through the server; bytes sent or -1.
int p2p_send_connect(int slot);
// Bytes sent, -3 a message failed, 0 not connected, -1 bad slot.
int p2p_session_send(int slot, int stream, int flag, const void* data, int length, int ack_wanted,
                     int encrypt);
int p2p_peer_send(int slot, int stream, int flag, const void* data, int length, int ack_wanted);
// One message of up to 10400 bytes: its length, -2 too long, -1 bad slot,
// 0 not connected, -3 not acknowledged.
int p2p_reliable_send(int slot, int stream, int flag, const void* data, int length, int ack_wanted,
                      int encrypt);
// Closes a slot (tells a connected data peer); no closed callback. 1, or -1 bad slot.
int p2p_session_close(int slot);
// -1 bad slot, 0 not connected, 1 filled.
int p2p_peer_info(int slot, p2p_peer_information* info);
