#pragma once
// State of the forwarding layer, shared by its interface calls, the
// housekeeping thread, the tunnel thread and the session callbacks.
//
// Locks: `listener_lock` guards the mapping list, `conn_lock` the connection
// list; neither is held while a message is sent (a send waits for the slot
// thread, which takes `conn_lock` to deliver). Only the tunnel thread removes
// connections and does their socket I/O, so it uses them outside the lock.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "cloud/p2p/forward_control.h"
#include "cloud/p2p/p2p_queue.h"
#include "cloud/p2p/p2p_stats.h"
#include "platform/sockets/winsock.h"

namespace p2p {

constexpr uint32_t kCloseQueueSize = 20480;
constexpr uint32_t kConnQueueSize = 102400;
constexpr size_t kLocalReadSize = 10400;
constexpr size_t kMaxConnections = 64;  // per mapping
// A connection that has not completed its SOCKS request by then is closed.
constexpr int64_t kSocksRequestTimeoutS = 10;
// A connection whose queue refused the peer's data and whose local side has
// taken nothing since is closed after this long: a refused message holds up
// every stream of its session.
constexpr int64_t kStalledReaderTimeoutS = 10;
constexpr int64_t kNotRefused = INT64_MIN;
constexpr size_t kPeerIdField = 100;

struct p2p_listener {
  ~p2p_listener();
  std::atomic<int> slot{0};  // <= 0: no session
  int64_t last_attempt_s = 0;  // housekeeping thread only
  uint16_t port = 0;
  char peer_id[kPeerIdField] = "";
  char target_host[kTargetHostField] = "";
  uint16_t target_port = 0;
  SOCKET sock = INVALID_SOCKET;  // closed when the last user lets go
  std::atomic<bool> removed{false};
  p2p_stats stats;
};

struct p2p_conn {
  ~p2p_conn();
  SOCKET sock = INVALID_SOCKET;  // tunnel thread only
  int slot = 0;
  uint16_t mapping_port = 0;  // local port of the mapping that accepted it
  uint16_t id = 0;
  char target_host[kTargetHostField] = "";
  uint16_t target_port = 0;
  std::unique_ptr<p2p_queue> queue;
  uint32_t front_written = 0;  // bytes of the oldest record already written
  std::atomic<bool> open_confirmed{false};
  std::atomic<bool> closing{false};
  int64_t created_us = 0;  // interval clock
  // When its full queue first refused the peer's data since the local side
  // last took bytes (interval clock), or kNotRefused.
  std::atomic<int64_t> refused_since_us{kNotRefused};
};

struct ForwardService {
  std::atomic<int> run{0};
  std::mutex listener_lock;
  std::list<std::shared_ptr<p2p_listener>> listeners;  // newest first
  std::mutex conn_lock;
  std::list<std::shared_ptr<p2p_conn>> conns;  // newest first
  std::unique_ptr<p2p_queue> close_queue;
  std::atomic<uint16_t> conn_counter{0};
  p2p_stats stats;
  std::thread housekeeping;
  std::thread tunnel;
  // New work or a stop wakes the threads at once: the tunnel thread through an
  // eventfd in its poll, the housekeeping thread through the condition.
  std::atomic<int> wake_fd{-1};
  std::mutex idle_lock;
  std::condition_variable idle;
  bool work_posted = false;  // under idle_lock
};

ForwardService& forward();

// The mapping that owns a session slot (null when none).
std::shared_ptr<p2p_listener> listener_of_slot(int slot);
// The next connection id: 1..0xFFFE, 1 again after 0xFFFE.
uint16_t next_connection_id();

// The wake-ups of the two threads (forward_wake.cpp).
bool wake_open(ForwardService& f);
void wake_close(ForwardService& f);
// A mapping was added or a close was queued.
void wake_for_work(ForwardService& f);
// Clears the run flag and wakes both threads.
void wake_for_stop(ForwardService& f);
// Empties the eventfd once the tunnel thread has seen it.
void wake_drain(ForwardService& f);

// Queues a close of the stream for the housekeeping thread to send to the
// peer (without waiting for its answer); the connection lock may be held.
void queue_peer_close(ForwardService& f, int slot, int stream, int flag);

void p2p_housekeeping_thread();
void p2p_tunnel_thread();

// Session callbacks.
int p2p_on_peer_data(int slot, int stream, int flag, const uint8_t* data, int length);
void p2p_on_session_closed(int slot, int reason);

}  // namespace p2p
