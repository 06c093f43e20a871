#pragma once
// Session slots: one UDP conversation with a peer each, served by the slot's
// own thread.
//
// Locks, outer to inner: the slot-table lock; a slot's `mu` (its thread holds
// it for a pass, except while it waits for datagrams or calls back); its
// `send_lock` (one sender at a time); its `xfer_lock` (the send buffer and the
// acknowledgement). `peer_lock` guards what the server's 1004 names and is
// taken alone. Senders never take `mu`: what they need is atomic.
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cloud/p2p/chunk_assembler.h"
#include "cloud/p2p/p2p.h"
#include "cloud/p2p/peer_messages.h"

namespace p2p {

enum class SlotState { kFree, kStarting, kActive, kClosing };

struct SendBuffer {
  uint16_t message = 0;
  uint8_t count = 0;
  uint32_t length = 0;
  bool in_flight = false;  // a message waits for its acknowledgement
  bool acked = false;
  int64_t send_time_us = 0;
  uint8_t chunks[kMaxChunks][kChunkHeaderSize + kChunkData];
  size_t chunk_length[kMaxChunks];
  uint8_t poll[kChunkHeaderSize];

  // A new session numbers its messages from 1 again.
  void reset() {
    message = 0;
    count = 0;
    length = 0;
    in_flight = false;
    acked = false;
    send_time_us = 0;
  }
};

struct TransferStats {
  uint32_t sent = 0;
  uint32_t resent = 0;
  float loss = 0;
  int64_t total_rtt_us = 0;
  int64_t average_us = 50000;
  int rate = 0;
  int largest_message = 10400;
  int64_t poll_interval_us = 100000;
};

// What the server's 1004 told about the peer.
struct PeerEndpoints {
  char public_address[kAddrField] = "";
  uint16_t public_port = 0;
  char local_addresses[100] = "";
  uint16_t local_port = 0;
  char public_addresses[100] = "";
  int nat_type = 0;
  char relay_address[kAddrField] = "";
  uint16_t relay_port = 0;
};

struct Slot {
  int number = 0;
  std::mutex mu;
  std::atomic<SlotState> state{SlotState::kFree};
  std::atomic<uint32_t> generation{0};
  std::thread thread;
  std::atomic<bool> detached{false};  // stopped from its own callback: it cleans up itself

  std::atomic<uint32_t> own_session{0};
  std::atomic<SOCKET> main_sock{INVALID_SOCKET};
  std::atomic<SOCKET> relay_sock{INVALID_SOCKET};
  uint16_t main_port = 0, relay_port = 0;
  uint16_t public_port = 0;
  char public_address[kAddrField] = "";
  bool originator = false;
  std::atomic<int> server_state{0};
  int punch_count = 0;
  int64_t last_punch_us = 0;
  std::atomic<bool> connected{false};
  int64_t last_keepalive_us = 0;
  int ping_count = 0;
  int misses = 0;
  int retries = 0;
  int connect_rounds = 0;
  uint32_t keepalive_counter = 0;
  char peer_id[kIdField] = "";
  std::atomic<uint32_t> peer_session{0};

  std::mutex peer_lock;
  PeerEndpoints peer;

  std::atomic<bool> relay_in_use{false};
  bool relay_confirmed = false;
  int64_t last_relay_probe_us = 0;
  std::atomic<uint64_t> peer_endpoint{0};  // address << 16 | port, network order parts
  uint8_t mode = 0;
  std::vector<sockaddr_in> punched_by;  // senders of a valid punch (bounded)

  std::unique_ptr<SendBuffer> send;
  std::unique_ptr<ChunkAssembler> receive;
  std::mutex send_lock;
  std::mutex xfer_lock;
  std::condition_variable xfer_changed;
  TransferStats stats;  // under xfer_lock
};

Slot* slot_at(int number);  // 1..100 or null
std::mutex& slot_table_lock();

uint64_t pack_endpoint(const sockaddr_in& a);
sockaddr_in unpack_endpoint(uint64_t packed);

// Closes an active slot under its `mu`: tells a connected data peer, clears
// the fields, resets the transfer buffers and wakes a waiting sender.
void close_slot_locked(Slot& s);

// The slot thread's body.
void slot_thread(Slot* s);
// Handles one datagram that arrived on the slot's socket `on` (mu held). May
// unlock `lock` around callbacks; false when the slot was closed meanwhile.
bool slot_dispatch(Slot& s, std::unique_lock<std::mutex>& lock, uint8_t* data, size_t length,
                   const sockaddr_in& from, SOCKET on, int* close_reason);
// Receive side of reliable transfer (mu held).
bool slot_on_chunk(Slot& s, std::unique_lock<std::mutex>& lock, uint8_t* data, size_t length,
                   const sockaddr_in& from, SOCKET on);
void slot_on_bitmap(Slot& s, const uint8_t* data, size_t length);
// The socket and address a slot sends session messages with.
SOCKET slot_send_socket(const Slot& s);

// The thread of the calling code when it is a slot thread, else 0.
int current_slot_thread();
// Slot threads left to end by themselves (the service was stopped from one of
// their callbacks); a new start waits for them.
int detached_slot_threads();
void note_detached_slot_thread();

}  // namespace p2p
