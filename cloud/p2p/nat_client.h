#pragma once
// State of the NAT-server client, shared by its UDP thread and the sessions.
// The UDP thread alone writes it; numbers others read are atomics, texts are
// copied under info_lock.
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/p2p/p2p.h"
#include "cloud/p2p/server_messages.h"

namespace p2p {

struct ServerEntry {
  char address[kAddrField];
  uint16_t port;
  uint16_t public_port;
  char public_address[kAddrField];
  int rtt_us;
};

constexpr size_t kMaxServers = 50;
constexpr int kReportServerPort = 8000;

struct NatClient {
  std::atomic<int> run{0};
  std::atomic<SOCKET> sock{INVALID_SOCKET};
  uint16_t local_port = 0;
  char host[100] = "";
  int port = 0;
  std::atomic<bool> resolved{false};
  sockaddr_in server_address{};  // the configured server as resolved
  int64_t last_resolve_s = 0;
  char access_key[kAccessKeyField] = "";
  std::atomic<int> login_refused{0};

  std::mutex info_lock;  // own id, public address list, current server
  std::string own_id;
  std::string public_list;
  sockaddr_in current{};
  bool have_current = false;

  std::vector<ServerEntry> table;  // UDP thread only
  int64_t list_time_s = 0;
  int64_t last_list_request_us = 0;
  sockaddr_in report_address{};
  bool have_report_address = false;

  std::atomic<int> nat_type{0};
  std::atomic<int> answers{0};
  std::atomic<int> keepalive_interval{30};
  std::atomic<int64_t> last_ack_s{0};
  std::atomic<int> misses{0};
  int64_t last_keepalive_send_s = 0;
  std::atomic<int> keepalive_flag{1};
  int register_interval = 0;
  int64_t last_register_s = 0;
  int64_t last_register_attempt_s = 0;
  int report_interval = 0;
  int64_t last_report_s = 0;
  std::atomic<int> accept_incoming{1};

  uint32_t session_counter = 0;  // under the slot-table lock
  p2p_session_callbacks callbacks;
  std::atomic<int> retry_limit{5};

  std::thread thread;
};

NatClient& nat();

// Copies made under info_lock.
std::string nat_own_id();
std::string nat_public_list();
bool nat_current_server(sockaddr_in* out);
bool nat_registered();  // acknowledged keepalive, at most 3 misses

// The UDP thread's handling of one datagram from `from`.
void nat_dispatch(uint8_t* data, size_t length, const sockaddr_in& from);
// Runs the NAT probe (UDP thread).
void nat_probe();
// Pings every table entry from the main socket.
void nat_ping(const sockaddr_in& to, SOCKET s);

// Session side: a 1004 or 1005 from the server (UDP thread).
void sessions_on_connect(const uint8_t* data, size_t length);
void sessions_on_state(const uint8_t* data, size_t length);
// Stops and joins every slot thread and frees the buffers.
void sessions_stop();
void sessions_wake();

}  // namespace p2p
