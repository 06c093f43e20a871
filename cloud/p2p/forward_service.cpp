// Start and stop of the P2P service, its server state and peer queries, and
// the housekeeping thread that sends queued stream closes and opens the
// sessions of the mappings.
#include <chrono>
#include <cstring>
#include <vector>

#include "cloud/p2p/clock.h"
#include "cloud/p2p/forward_state.h"
#include "cloud/p2p/p2p.h"
#include "cloud/p2p/p2p_test.h"
#include "cloud/p2p/p2pnat.h"
#include "cloud/p2p/rand15.h"
#include "cloud/p2p/wire.h"
#include "platform/win32/never_destroyed.h"

namespace p2p {

namespace {
constexpr int kIdleMs = 20;  // the housekeeping period while a mapping or a close is pending
constexpr int64_t kSessionAttemptGapS = 30;
constexpr int kRetryLimit = 5;
constexpr size_t kAccessKeyLength = 31;
constexpr int kQuerySeconds = 2;
constexpr size_t kClosesPerSender = 64;

// Kept at exit while its threads run (a process exiting without the service's
// stop): destroying it would end the process.
DestroyedUnlessInUse<ForwardService> g_service_storage;
ForwardService& g_service = *g_service_storage;
std::mutex g_lifecycle;  // init and shutdown, one at a time

// Each close goes out on its slot's sender: even without waiting for the
// answer, a send waits for the slot's message in flight. Closes beyond a few
// for a busy sender stay in the close queue, which bounds them.
void send_queued_closes(ForwardService& f) {
  p2p_record r;
  while (f.close_queue->front(&r)) {
    const int slot = r.slot;
    const auto stream = static_cast<uint16_t>(r.stream);
    if (!post_send(f, slot, [slot, stream] { send_control(slot, kControlClose, stream, nullptr, 0, false); },
                   kClosesPerSender))
      return;
    f.close_queue->pop();
  }
}

void open_sessions(ForwardService& f) {
  std::list<std::shared_ptr<p2p_listener>> due;
  const int64_t now = tick_now_s();
  {
    std::lock_guard<std::mutex> guard(f.listener_lock);
    for (const auto& l : f.listeners)
      if (l->slot.load() <= 0 && now - l->last_attempt_s >= kSessionAttemptGapS) due.push_back(l);
  }
  for (const auto& l : due) {
    const int slot = p2p_connect_peer(l->peer_id, 0);
    l->last_attempt_s = now;
    l->slot.store(slot);
    // Closed while the session was being opened: nobody else will close it.
    if (l->removed.load() && l->slot.exchange(0) > 0) p2p_session_close(slot);
  }
}
}  // namespace

ForwardService& forward() { return g_service; }

p2p_listener::~p2p_listener() {
  if (sock != INVALID_SOCKET) closesocket(sock);
}

p2p_conn::~p2p_conn() {
  if (sock != INVALID_SOCKET) closesocket(sock);
}

std::shared_ptr<p2p_listener> listener_of_slot(int slot) {
  if (slot <= 0) return nullptr;
  ForwardService& f = g_service;
  std::lock_guard<std::mutex> guard(f.listener_lock);
  for (const auto& l : f.listeners)
    if (l->slot.load() == slot) return l;
  return nullptr;
}

uint16_t next_connection_id() {
  uint16_t current = g_service.conn_counter.load();
  uint16_t next;
  do {
    next = current >= 0xFFFE ? 1 : static_cast<uint16_t>(current + 1);
  } while (!g_service.conn_counter.compare_exchange_weak(current, next));
  return next;
}

// With a mapping or a queued close the thread keeps its 20 ms period (its
// sessions are opened once the service registers, reopened 30 s after a
// loss); with neither it has nothing to do until a mapping or a close is
// posted. A stop ends either wait at once.
void wait_for_work(ForwardService& f) {
  bool busy = !f.close_queue->empty();
  {
    std::lock_guard<std::mutex> guard(f.listener_lock);
    busy = busy || !f.listeners.empty();
  }
  std::unique_lock<std::mutex> hold(f.idle_lock);
  if (busy) {
    f.idle.wait_for(hold, std::chrono::milliseconds(scaled_ms(kIdleMs)), [&] { return !f.run.load(); });
  } else {
    f.idle.wait(hold, [&] { return !f.run.load() || f.work_posted; });
  }
  f.work_posted = false;
}

void p2p_housekeeping_thread() {
  ForwardService& f = g_service;
  while (f.run.load()) {
    wait_for_work(f);
    if (!f.run.load()) break;
    send_queued_closes(f);
    if (p2p_status() < 1) continue;
    open_sessions(f);
  }
}

void queue_peer_close(ForwardService& f, int slot, int stream, int flag) {
  static const char kClose[] = "CLOSE";
  f.close_queue->push(kClose, sizeof kClose, slot, stream, flag);
  wake_for_work(f);
}

int p2p_on_peer_data(int slot, int stream, int flag, const uint8_t* data, int length) {
  ForwardService& f = g_service;
  const uint64_t bytes = length > 0 ? static_cast<uint64_t>(length) : 0;
  f.stats.update(bytes, 0);
  if (auto l = listener_of_slot(slot)) l->stats.update(bytes, 0);
  std::lock_guard<std::mutex> guard(f.conn_lock);
  if (stream == kControlStream) {
    uint16_t id = 0;
    if (!control_connection(data, static_cast<size_t>(length), &id)) return 0;
    for (const auto& c : f.conns)
      if (c->slot == slot && c->id == id) end_by_peer(c->state);
    return 0;
  }
  // A connection the peer ended may outlive its session while it writes out
  // what it holds, and its slot may serve another peer by then: no new data.
  for (const auto& c : f.conns) {
    if (c->slot == slot && c->id == stream && takes_peer_data(c->state.load())) {
      const int rc = c->queue->push(data, static_cast<uint32_t>(length), slot, stream, flag);
      c->refusing.store(rc < 0);
      if (rc < 0) {
        int64_t never = kNotRefused;
        c->refused_since_us.compare_exchange_strong(never, tick_now_us());
      } else {
        c->delivered.fetch_add(1);
      }
      return rc;
    }
  }
  queue_peer_close(f, slot, stream, flag);
  return 0;
}

void p2p_on_session_closed(int slot, int reason) {
  ForwardService& f = g_service;
  {
    std::lock_guard<std::mutex> guard(f.conn_lock);
    for (const auto& c : f.conns)
      if (c->slot == slot) end_by_peer(c->state);
  }
  std::lock_guard<std::mutex> guard(f.listener_lock);
  for (const auto& l : f.listeners)
    if (l->slot.load() == slot) l->slot.store(0);
}

namespace test {
void SetConnectionCounter(uint16_t value) { g_service.conn_counter.store(value); }

int64_t QueuedForConnection(uint16_t id) {
  std::lock_guard<std::mutex> guard(g_service.conn_lock);
  for (const auto& c : g_service.conns)
    if (c->id == id) return static_cast<int64_t>(kConnQueueSize) - c->queue->free_space();
  return -1;
}

bool RefusingForConnection(uint16_t id) {
  std::lock_guard<std::mutex> guard(g_service.conn_lock);
  for (const auto& c : g_service.conns)
    if (c->id == id) return c->refused_since_us.load() != kNotRefused;
  return false;
}
}  // namespace test

}  // namespace p2p

using namespace p2p;

int p2p_init(const char* server_host, int server_port, const char* access_key) {
  std::lock_guard<std::mutex> guard(g_lifecycle);
  ForwardService& f = g_service;
  if (f.run.load() || f.housekeeping.joinable()) return 0;
  WSADATA wsa{};
  if (WSAStartup(MAKEWORD(2, 0), &wsa) != 0) return 0;
  rand15_seed_from_time();
  f.listeners.clear();
  f.conns.clear();
  f.conn_counter.store(0);
  f.stats.reset();
  {
    std::lock_guard<std::mutex> lock(f.sender_lock);
    f.senders_stop = false;
  }
  f.close_queue = p2p_queue::create(kCloseQueueSize);
  p2p_session_callbacks callbacks;
  callbacks.closed = &p2p_on_session_closed;
  callbacks.message = &p2p_on_peer_data;
  if (!f.close_queue || !wake_open(f)) {
    f.close_queue.reset();
    WSACleanup();
    return 0;
  }
  if (p2p_udp_start(server_host ? server_host : "", server_port, nullptr, 0, &callbacks) != 1) {
    wake_close(f);
    f.close_queue.reset();
    WSACleanup();
    return 0;
  }
  p2p_set_retry_limit(kRetryLimit);
  char key[kAccessKeyLength + 1];
  copy_text(key, sizeof key, access_key ? access_key : "");
  p2p_set_access_key(key);
  f.run.store(1);
  f.housekeeping = std::thread(p2p_housekeeping_thread);
  f.tunnel = std::thread(p2p_tunnel_thread);
  return 1;
}

int p2p_status() { return p2p_server_state(); }

int p2p_peer_online(const char* peer_id) {
  // The service's run flag cuts a query short when the service stops.
  const int r = p2p_query_peer(peer_id, kQuerySeconds, &g_service.run, nullptr, 0, nullptr, 0, nullptr);
  return r >= -2 && r <= 1 ? r : -1;
}

void p2p_shutdown() {
  std::lock_guard<std::mutex> guard(g_lifecycle);
  ForwardService& f = g_service;
  if (!f.housekeeping.joinable() && !f.tunnel.joinable()) return;
  wake_for_stop(f);
  if (f.housekeeping.joinable()) f.housekeeping.join();
  // Closing the sessions ends a send a sender waits in.
  std::vector<int> slots;
  {
    std::lock_guard<std::mutex> lock(f.listener_lock);
    for (const auto& l : f.listeners) {
      l->removed.store(true);
      slots.push_back(l->slot.exchange(0));
    }
  }
  {
    std::lock_guard<std::mutex> lock(f.conn_lock);
    for (const auto& c : f.conns) slots.push_back(c->slot);
  }
  for (const int slot : slots)
    if (slot > 0) p2p_session_close(slot);
  if (f.tunnel.joinable()) f.tunnel.join();
  stop_senders(f);
  {
    std::lock_guard<std::mutex> lock(f.conn_lock);
    f.conns.clear();
  }
  {
    std::lock_guard<std::mutex> lock(f.listener_lock);
    f.listeners.clear();
  }
  p2p_udp_stop();
  wake_close(f);
  f.close_queue.reset();
  WSACleanup();
}
