// The manager list, the managers' life, the log line sink and the
// application's play callback.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "cloud/p2p/p2pnat.h"
#include "platform/avilib/disk_sync.h"
#include "sdk/clientmgr/clientmgr_internal.h"
#include "sdk/clientmgr/clientmgr_tunnel.h"
#include "sdk/net/netchan_p2p.h"
#include "sdk/rtsp/codec.h"
#include "sdk/runtime/hashtab.h"

namespace {

constexpr uint32_t kListSize = 1024;
constexpr int kMaxLogLine = 2048;

std::mutex g_startup_lock;  // creation and removal of the list
// The list's table is made once and kept for the process: a call may read the
// pointer just as a shutdown runs, so the lock it then takes must stay valid.
// Whether the list exists is this flag, changed under the table's lock.
std::atomic<hashtab*> g_list{nullptr};
std::atomic<bool> g_list_live{false};
// The table goes with the library itself: the plug-in's P2P client library,
// built on this layer, is unloaded when the browser shuts the plug-in down,
// and its table must not stay behind in the browser. A process that exits
// while the list is live (without the library's stop) keeps it: the
// library's threads may still take its lock.
struct ListTableRelease {
  ~ListTableRelease() {
    if (g_list_live.load()) return;
    if (hashtab* list = g_list.exchange(nullptr)) hashtab_destroy(list);
  }
} g_list_release;
std::atomic<clientmgr*> g_log_manager{nullptr};
std::atomic<clientmgr_log_sink_fn> g_log_sink{nullptr};

hashtab* ensure_list() {
  std::lock_guard<std::mutex> hold(g_startup_lock);
  hashtab* list = g_list.load();
  if (!list) {
    list = hashtab_create(kListSize, hashtab_ptr_hash, hashtab_ptr_equal);
    if (!list) return nullptr;
    g_list.store(list);
  }
  HashtabLock locked(list);
  g_list_live.store(true);
  return list;
}

int collect_slot(const void*, void* value, void* argument) {
  static_cast<std::vector<client_slot*>*>(argument)->push_back(static_cast<client_slot*>(value));
  return 1;
}

// Frees a manager already taken out of the list (the list lock is held).
void free_manager(clientmgr* manager) {
  clientmgr_free_tunnels(manager);
  hashtab_destroy(manager->tunnels);
  // The clients are not torn down here: plays are stopped before the SDK ends.
  std::vector<client_slot*> slots;
  {
    HashtabLock hold(manager->rtsp_list);
    hashtab_foreach(manager->rtsp_list, collect_slot, &slots);
  }
  for (client_slot* slot : slots) {
    // A call counted in before (a late pull) ends before its slot goes.
    std::unique_lock<std::mutex> state(slot->state_lock);
    slot->closing = true;
    slot->idle.wait(state, [&] { return slot->users == 0; });
    state.unlock();
    delete slot;
  }
  hashtab_destroy(manager->rtsp_list);
  clientmgr* expected = manager;
  g_log_manager.compare_exchange_strong(expected, nullptr);
  delete manager;
}

int collect(const void* key, void*, void* argument) {
  auto* out = static_cast<std::vector<clientmgr*>*>(argument);
  out->push_back(static_cast<clientmgr*>(const_cast<void*>(key)));
  return 1;
}

}  // namespace

hashtab* clientmgr_list_table() { return g_list_live.load() ? g_list.load() : nullptr; }

ManagerHold::ManagerHold(clientmgr* manager) {
  list_ = g_list.load();
  if (!list_) return;
  hashtab_lock(list_);
  if (!g_list_live.load()) return;  // shut down: -2
  status_ = manager && hashtab_contains(list_, manager) ? 0 : -1;
}

ManagerHold::~ManagerHold() {
  if (list_) hashtab_unlock(list_);
}

client_slot* clientmgr_find_slot(clientmgr* manager, rtsp_client* client) {
  if (reinterpret_cast<intptr_t>(client) <= 0) return nullptr;
  auto* slot = static_cast<client_slot*>(hashtab_find(manager->rtsp_list, client));
  return slot && !slot->closing ? slot : nullptr;
}

ClientHold::ClientHold(clientmgr* manager, rtsp_client* client) {
  {
    ManagerHold hold(manager);
    status_ = hold.status();
    if (status_ != 0) return;
    HashtabLock list(manager->rtsp_list);
    client_slot* slot = clientmgr_find_slot(manager, client);
    if (!slot) {
      status_ = -3;
      return;
    }
    // Counted in under the list locks: a destroy that removes the client
    // after this point waits for this call to end.
    std::lock_guard<std::mutex> state(slot->state_lock);
    ++slot->users;
    slot_ = slot;
  }
  slot_->lock.lock();
}

ClientHold::~ClientHold() {
  if (!slot_) return;
  slot_->lock.unlock();
  std::lock_guard<std::mutex> state(slot_->state_lock);
  if (--slot_->users == 0) slot_->idle.notify_all();
}

void clientmgr_startup() {
  ensure_list();
  avcodec_register_once();
  netchan_p2p_monitor_start();
}

clientmgr* clientmgr_create() {
  hashtab* list = ensure_list();
  if (!list) return nullptr;
  auto* manager = new clientmgr;
  manager->tunnels = hashtab_create(kListSize, hashtab_ptr_hash, hashtab_ptr_equal);
  manager->rtsp_list = hashtab_create(kListSize, hashtab_ptr_hash, hashtab_ptr_equal);
  if (!manager->tunnels || !manager->rtsp_list) {
    hashtab_destroy(manager->tunnels);
    hashtab_destroy(manager->rtsp_list);
    delete manager;
    return nullptr;
  }
  HashtabLock hold(list);
  hashtab_insert(list, manager, manager);
  g_log_manager.store(manager);
  return manager;
}

void clientmgr_free(clientmgr* manager) {
  hashtab* list = g_list.load();
  if (!list || !manager) return;
  HashtabLock hold(list);
  if (!g_list_live.load() || !hashtab_remove(list, manager)) return;
  free_manager(manager);
}

void clientmgr_shutdown() {
  std::lock_guard<std::mutex> hold(g_startup_lock);
  if (hashtab* list = g_list.load()) {
    HashtabLock lock(list);
    std::vector<clientmgr*> managers;
    hashtab_foreach(list, collect, &managers);
    for (clientmgr* m : managers) {
      hashtab_remove(list, m);
      free_manager(m);
    }
    g_list_live.store(false);
  }
  g_log_manager.store(nullptr);
  netchan_p2p_monitor_stop();
  clientmgr_stop_events();
  avcodec_unregister_once();
  p2p_shutdown();
  // The stopped recordings' last syncs: nothing of this layer runs after its end.
  DiskSyncDrain();
}

clientmgr* clientmgr_default() { return g_log_manager.load(); }

void clientmgr_set_log_sink(clientmgr_log_sink_fn sink) { g_log_sink.store(sink); }

void clientmgr_log(const char* format, ...) {
  clientmgr_log_sink_fn sink = g_log_sink.load();
  if (!format) return;
  char line[kMaxLogLine];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0 || n >= kMaxLogLine) return;
  if (sink) sink(g_log_manager.load(), line);
  clientmgr_post_event(g_log_manager.load(), CLIENTMGR_EVENT_LOG, 0, 0, line);
}
