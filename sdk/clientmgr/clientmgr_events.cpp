// The client manager's event queue and event thread: tunnel states (256) and
// log lines (0) go to the callback registered for their manager, called with
// no lock of the library held.
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/never_destroyed.h"
#include "sdk/clientmgr/clientmgr_internal.h"
#include "sdk/clientmgr/clientmgr_tunnel.h"
#include "sdk/net/netchan.h"
#include "sdk/runtime/evq.h"
#include "sdk/runtime/hashtab.h"
#include "sdk/runtime/thread_runs.h"

namespace {

// Payload of a record: the manager and tunnel pointers, then the text.
constexpr size_t kPointers = 2 * sizeof(intptr_t);

struct Registered {
  clientmgr_tunnel_callback callback;
  void* user;
};

// The table and the thread are never destroyed: the event thread may still
// run while a process exits without the library's stop.
evq g_queue;
std::mutex g_table_lock;
NeverDestroyed<std::map<clientmgr*, Registered>> g_table_storage;
std::map<clientmgr*, Registered>& g_table = *g_table_storage;
std::mutex g_thread_lock;
NeverDestroyed<std::thread> g_thread_storage;
std::thread& g_thread = *g_thread_storage;
// A thread left to end by itself (stopped from its own callback) never runs
// on into a later start's queue.
ThreadRuns g_runs;

void deliver(const uint8_t* payload, uint32_t length, int code, int state) {
  if (length < kPointers) return;
  intptr_t manager_value, tunnel;
  std::memcpy(&manager_value, payload, sizeof manager_value);
  std::memcpy(&tunnel, payload + sizeof manager_value, sizeof tunnel);
  auto* manager = reinterpret_cast<clientmgr*>(manager_value);
  const std::string text(reinterpret_cast<const char*>(payload) + kPointers, length - kPointers);
  Registered r{};
  {
    std::lock_guard<std::mutex> hold(g_table_lock);
    auto it = g_table.find(manager);
    if (it == g_table.end()) return;
    r = it->second;
  }
  if (r.callback) r.callback(r.user, manager, code, tunnel, state, text.c_str(), static_cast<int>(text.size()));
}

void event_thread(ThreadRuns::Run run) {
  while (g_runs.IsCurrent(run)) {
    g_queue.wait();
    while (g_runs.IsCurrent(run)) {
      recbuf_hdr* record = g_queue.peek();
      if (!record) break;
      const uint8_t* payload = g_queue.payload(record);
      const std::vector<uint8_t> copy(payload, payload ? payload + record->length : payload);
      const int code = static_cast<int>(record->w0);
      const int state = static_cast<int>(record->w1);
      g_queue.pop();
      deliver(copy.data(), static_cast<uint32_t>(copy.size()), code, state);
    }
  }
}

}  // namespace

void clientmgr_post_event(clientmgr* manager, int code, intptr_t tunnel, int state, const char* text) {
  const size_t text_length = text ? std::strlen(text) : 0;
  std::vector<uint8_t> payload(kPointers + text_length);
  const auto manager_value = reinterpret_cast<intptr_t>(manager);
  std::memcpy(payload.data(), &manager_value, sizeof manager_value);
  std::memcpy(payload.data() + sizeof manager_value, &tunnel, sizeof tunnel);
  if (text_length) std::memcpy(payload.data() + kPointers, text, text_length);
  g_queue.push(static_cast<uint32_t>(code), static_cast<uint32_t>(state), 0, 0, payload.data(),
               static_cast<uint32_t>(payload.size()));
}

void clientmgr_on_tunnel_state(netchan* tunnel, int state) {
  clientmgr_post_event(static_cast<clientmgr*>(tunnel->owner), ZR_EV_P2P_TUNNEL,
                       reinterpret_cast<intptr_t>(tunnel), state, tunnel->peer_id);
}

void clientmgr_set_callback(clientmgr* manager, clientmgr_tunnel_callback callback, void* user) {
  {
    ManagerHold hold(manager);
    if (hold.status() != 0) return;
    std::lock_guard<std::mutex> table(g_table_lock);
    if (callback) {
      g_table[manager] = {callback, user};
    } else {
      g_table.erase(manager);
    }
  }
  std::lock_guard<std::mutex> hold(g_thread_lock);
  if (g_thread.joinable()) return;
  g_queue.init();
  g_thread = std::thread(event_thread, g_runs.Start());
}

void clientmgr_stop_events() {
  {
    std::lock_guard<std::mutex> hold(g_thread_lock);
    g_runs.Stop();
    g_queue.signal();
    if (g_thread.joinable()) {
      // Stopped from a callback on the event thread itself: it ends when that
      // callback returns, touching nothing of the queue any more.
      if (g_thread.get_id() == std::this_thread::get_id()) {
        g_thread.detach();
      } else {
        g_thread.join();
      }
    }
    g_queue.uninit();
  }
  std::lock_guard<std::mutex> table(g_table_lock);
  g_table.clear();
}
