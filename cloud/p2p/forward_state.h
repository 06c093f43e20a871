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
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "cloud/p2p/forward_conn.h"
#include "cloud/p2p/forward_control.h"
#include "cloud/p2p/p2p_queue.h"
#include "cloud/p2p/p2p_stats.h"
#include "platform/sockets/winsock.h"

namespace p2p {

constexpr uint32_t kCloseQueueSize = 20480;
constexpr uint32_t kConnQueueSize = 102400;
constexpr size_t kLocalReadSize = 10400;
constexpr size_t kMaxConnections = 64;  // per mapping
// A connection that has not completed its SOCKS request by then is closed;
// so is one whose client ended its sending and that has carried nothing
// since for as long.
constexpr int64_t kIdleTimeoutS = 10;
// A connection whose queue refused the peer's data and whose local side has
// taken nothing since is closed after this long: a refused message holds up
// every stream of its session. So is one whose refusals have held up its
// session for as long in all while another connection of the session waits
// for the peer.
constexpr int64_t kStalledReaderTimeoutS = 10;
constexpr int64_t kNotRefused = INT64_MIN;
constexpr size_t kPeerIdField = 100;
constexpr size_t kSocksReplySize = 8;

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

// What the tunnel thread keeps of a connection's reading and waiting, to
// find clients that stall their session.
struct ReaderWatch {
  uint64_t written = 0;         // bytes written to the socket
  int64_t read_mark = -1;       // what the client had read while refused
  int64_t read_checked_us = 0;  // when that was asked (interval clock)
  int64_t last_written_us = 0;  // when bytes last went out, or the client ended its sending
  int64_t closed_checked_us = 0;  // when a half-closed client was last asked whether it closed
  // The peer messages taken (`p2p_conn::delivered`) when the client's first
  // message (or open) not yet answered went out, or -1: nothing awaited.
  int64_t awaiting_from = -1;
  int64_t held_us = 0;  // how long its refusals held up a connection that waits
};

struct p2p_conn {
  ~p2p_conn();
  std::atomic<ConnState> state{ConnState::kRequest};
  SOCKET sock = INVALID_SOCKET;  // tunnel thread only
  int slot = 0;
  uint16_t mapping_port = 0;  // local port of the mapping that accepted it
  uint16_t id = 0;
  char target_host[kTargetHostField] = "";
  uint16_t target_port = 0;
  std::unique_ptr<p2p_queue> queue;
  uint32_t front_written = 0;  // tunnel thread only: bytes of the oldest record already written
  int64_t created_us = 0;  // interval clock
  uint8_t socks_reply[kSocksReplySize] = {};
  // The peer's data as the session thread hands it over: when its full queue
  // first refused since the local client last read bytes (interval clock, or
  // kNotRefused), whether the latest message was refused, and how many were
  // taken.
  std::atomic<int64_t> refused_since_us{kNotRefused};
  std::atomic<bool> refusing{false};
  std::atomic<uint64_t> delivered{0};
  ReaderWatch watch;  // tunnel thread only
};

// Each session slot's messages go out on a thread of their own: a send waits
// for the peer's acknowledgement (up to about 5 s), and a peer that does not
// answer must hold up its own connections only.
struct SlotSender {
  std::thread thread;
  std::condition_variable wake;
  std::list<std::function<void()>> jobs;  // under ForwardService::sender_lock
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
  std::mutex sender_lock;
  std::map<int, std::unique_ptr<SlotSender>> senders;  // by slot, started at its first message
  bool senders_stop = false;  // under sender_lock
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

// Runs `job` on the sender of `slot`, after the jobs posted before it; false
// (job dropped) when `limit` jobs already wait there, or the senders stopped.
bool post_send(ForwardService& f, int slot, std::function<void()> job, size_t limit = SIZE_MAX);
// Drops the jobs not yet started and joins every sender; the sessions are
// closed first, so that a send waiting for its peer ends.
void stop_senders(ForwardService& f);
// Wakes the tunnel thread (a sender finished a connection's message).
void wake_tunnel(ForwardService& f);

// Queues a close of the stream for the housekeeping thread to send to the
// peer (without waiting for its answer); the connection lock may be held.
void queue_peer_close(ForwardService& f, int slot, int stream, int flag);

void p2p_housekeeping_thread();
void p2p_tunnel_thread();

// Session callbacks.
int p2p_on_peer_data(int slot, int stream, int flag, const uint8_t* data, int length);
void p2p_on_session_closed(int slot, int reason);

}  // namespace p2p
