#include "sdk/client/p2p_device.h"
#include "sdk/client/p2p_device_test.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud_client.h"
#include "platform/win32/never_destroyed.h"
#include "sdk/net/netchan_p2p.h"
#include "sdk/clientmgr/c2d_tunnel.h"
#include "sdk/clientmgr/clientmgr_tunnel.h"
#include "sdk/device/dev_events.h"
#include "sdk/device/dev_map.h"
#include "sdk/device/dev_p2p_hooks.h"
#include "sdk/device/device.h"
#include "sdk/runtime/app_callback.h"
#include "sdk/runtime/library_life.h"
#include "sdk/runtime/bounded_copy.h"
#include "sdk/runtime/handle_values.h"

namespace {

constexpr int kPassMs = 100;
constexpr int kTunnelWaits = 80;
constexpr size_t kDeviceNameMax = 241;

enum class Request { kInfo, kBind };

struct Worker {
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> release_at_end{false};  // released from its own callback
  std::atomic<bool> done{false};
};

// The two lists are never destroyed: a worker may still run while a process
// exits without the library's stop, and destroying its record with it would
// end the process.
std::mutex g_workers_lock;
NeverDestroyed<std::map<ZRHandle, std::shared_ptr<Worker>>> g_workers_storage;
std::map<ZRHandle, std::shared_ptr<Worker>>& g_workers = *g_workers_storage;
// Workers released from their own callback: they free their device as they
// end and are joined by a later start or the library stop.
NeverDestroyed<std::vector<std::shared_ptr<Worker>>> g_finishing_storage;
std::vector<std::shared_ptr<Worker>>& g_finishing = *g_finishing_storage;
thread_local ZRHandle t_worker_handle = 0;
std::atomic<void (*)(intptr_t)> g_tunnel_opened_hook{nullptr};

void tunnel_opened(intptr_t tunnel) {
  if (auto hook = g_tunnel_opened_hook.load()) hook(tunnel);
}

void copy(char* field, size_t size, const char* text) {
  bounded_copy(field, size, text ? text : "", CopyOverflow::kTruncate);
}

void report(ZRHandle handle, int code, int status, const std::string* data) {
  const zr_app_callback app = zr_app_callback_get();
  if (!app.fn) return;
  AppCallbackScope in_app;
  if (data) {
    app.fn(app.user, handle, code, status, 0, data->c_str(), static_cast<int>(data->size()));
  } else {
    app.fn(app.user, handle, code, status, 0, nullptr, 0);
  }
}

// What the worker reads of its record, copied under the table lock.
struct Snapshot {
  bool present = false;
  int request = 0;
  int connected = 0;
  intptr_t tunnel = 0;
  std::string peer_id, user, password, device_name;
};

Snapshot snapshot(ZRHandle handle) {
  Snapshot s;
  DevMapLock hold;
  dev_connect* r = dev_lookup(handle);
  if (!r) return s;
  s.present = true;
  s.request = r->p2p;
  s.connected = r->tunnel_connected;
  s.tunnel = reinterpret_cast<intptr_t>(r->tunnel);
  s.peer_id = r->peer_id;
  s.user = r->user_name;
  s.password = r->password;
  s.device_name = r->device_name;
  return s;
}

void answered(ZRHandle handle) {
  DevMapLock hold;
  if (dev_connect* r = dev_lookup(handle)) r->p2p = -1;
}

bool sleep_unless(const Worker& w, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (w.stop.load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !w.stop.load();
}

void answer_once(ZRHandle handle, Worker& w, Request kind, const Snapshot& s) {
  const int code = kind == Request::kInfo ? ZR_EV_DEVICE_INFO : ZR_EV_BIND_USER;
  if (netchan_p2p_peer_online(s.peer_id.c_str()) != 1) {
    answered(handle);
    report(handle, code, -8, nullptr);
    return;
  }
  // A device opened by peer id may still be opening its tunnel: the wait
  // covers that too, so a device without one ends with -6 as well.
  intptr_t tunnel = 0;
  for (int i = 0; i < kTunnelWaits && !w.stop.load(); ++i) {
    const Snapshot now = snapshot(handle);
    if (now.connected && now.tunnel) {
      tunnel = now.tunnel;
      break;
    }
    sleep_unless(w, kPassMs);
  }
  if (w.stop.load()) return;
  if (!tunnel) {
    answered(handle);
    report(handle, code, -6, nullptr);
    return;
  }
  clientmgr* manager = clientmgr_default();
  int r;
  std::string reply;
  if (kind == Request::kInfo) {
    r = c2d_get_devinfo(manager, tunnel, s.user.c_str(), s.password.c_str(), &reply);
  } else {
    const cloud_identity cloud = cloud_client().Identity();
    r = c2d_bind_user(manager, tunnel, cloud.device_url.c_str(), s.device_name.c_str(), s.user.c_str(),
                      s.password.c_str(), cloud.user.c_str(), cloud.password.c_str(), 0);
  }
  answered(handle);
  if (w.stop.load()) return;  // ended by a stop or release: nothing to report
  if (r == 200) {
    report(handle, code, 0, kind == Request::kInfo ? &reply : nullptr);
  } else {
    report(handle, code, r, nullptr);
  }
}

// Closes a device's tunnel ahead of its release, so that a command in flight
// on it ends.
void close_tunnel(ZRHandle handle) {
  intptr_t tunnel = 0;
  {
    DevMapLock hold;
    dev_connect* r = dev_lookup(handle);
    if (!r) return;
    tunnel = reinterpret_cast<intptr_t>(r->tunnel);
    r->tunnel = nullptr;
    r->tunnel_connected = 0;
  }
  if (tunnel) clientmgr_close_channel(clientmgr_default(), tunnel);
}

// Releases a device whose worker has ended or was taken away: one opened with
// a device context goes through its own release.
void free_device(ZRHandle handle) {
  bool has_context = false;
  {
    DevMapLock hold;
    dev_connect* r = dev_lookup(handle);
    if (!r) return;
    has_context = r->ctx != nullptr;
  }
  close_tunnel(handle);
  if (has_context) {
    ONVIF_EASY_ReleaseDevConnect(handle);
  } else if (dev_connect* r = dev_map_take(handle)) {
    dev_map_wait_idle(r);
    dev_record_free(r);
  }
}

// Takes the device's worker out of the table and stops it: the worker, or
// null when it has none.
std::shared_ptr<Worker> take_worker(ZRHandle handle) {
  std::shared_ptr<Worker> w;
  {
    std::lock_guard<std::mutex> hold(g_workers_lock);
    auto it = g_workers.find(handle);
    if (it == g_workers.end()) return nullptr;
    w = it->second;
    g_workers.erase(it);
  }
  w->stop.store(true);
  return w;
}

// A worker stopped from its own callback ends by itself; a later start or the
// library stop joins it.
void defer_join(const std::shared_ptr<Worker>& w) {
  std::lock_guard<std::mutex> hold(g_workers_lock);
  g_finishing.push_back(w);
}

void worker_main(ZRHandle handle, std::shared_ptr<Worker> w, Request kind) {
  t_worker_handle = handle;
  while (!w->stop.load()) {
    const Snapshot s = snapshot(handle);
    if (!s.present) break;
    if (s.request == 1) {
      answer_once(handle, *w, kind, s);
      continue;  // the next pass without sleeping
    }
    sleep_unless(*w, kPassMs);
  }
  t_worker_handle = 0;
  if (w->release_at_end.load()) free_device(handle);
  w->done.store(true);
}

// Joins the finishing workers that have ended (g_workers_lock held).
void reap_finished() {
  for (auto it = g_finishing.begin(); it != g_finishing.end();) {
    if ((*it)->done.load() && (*it)->thread.get_id() != std::this_thread::get_id()) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = g_finishing.erase(it);
    } else {
      ++it;
    }
  }
}

// The two workers: event 0x10000018 and event 0x1000001c.
void devinfo_worker(ZRHandle handle, std::shared_ptr<Worker> w) { worker_main(handle, std::move(w), Request::kInfo); }
void bind_user_worker(ZRHandle handle, std::shared_ptr<Worker> w) { worker_main(handle, std::move(w), Request::kBind); }

int start(ZRHandle handle, Request kind, const char* device_name) {
  if (!handle) return -1;
  {
    DevMapLock hold;
    dev_connect* r = dev_lookup(handle);
    // A device opened without a peer id has no tunnel to ask through: its
    // worker would wait for ever and keep the device's slot.
    if (!r || !r->peer_id[0]) return -1;
    if (kind == Request::kBind) {
      if (!device_name || std::strlen(device_name) > kDeviceNameMax) return -1;
      copy(r->device_name, sizeof r->device_name, device_name);
    }
  }
  std::lock_guard<std::mutex> hold(g_workers_lock);
  reap_finished();
  auto& slot = g_workers[handle];
  if (slot) return -1;  // one worker per device
  slot = std::make_shared<Worker>();
  slot->thread = std::thread(kind == Request::kInfo ? devinfo_worker : bind_user_worker, handle, slot);
  return 0;
}

}  // namespace

ZRHandle ONVIF_EASY_CreateDeviceP2P(const char* peer_id, const char* host, int port, const char* user,
                           const char* password) {
  clientmgr* manager = clientmgr_default();
  // Without a peer id the tunnel would lead to nobody: refused.
  if (!manager || !peer_id || !*peer_id) return 0;
  auto* record = new dev_connect();
  std::memset(record, 0, sizeof *record);
  record->probe_socket = DEV_NO_SOCKET;
  copy(record->host, sizeof record->host, host);
  copy(record->user_name, sizeof record->user_name, user);
  copy(record->password, sizeof record->password, password);
  record->port = static_cast<uint16_t>(port);
  record->connect_or_stop = 0;
  record->p2p = 1;
  copy(record->peer_id, sizeof record->peer_id, peer_id);
  record->user = zr_app_callback_get().user;
  const intptr_t tunnel = port != 0 ? clientmgr_open_channel(manager, peer_id, host, port, user, password)
                                    : clientmgr_open_p2p(manager, peer_id, user, password);
  if (tunnel <= 0) {
    dev_record_free(record);
    return 0;
  }
  tunnel_opened(tunnel);
  record->tunnel = reinterpret_cast<void*>(tunnel);
  record->serial = dev_map_next_serial();
  {
    DevMapLock hold;
    *dev_map_get_slot(static_cast<ZRHandle>(tunnel)) = record;
  }
  // A connection reported before the record was there found no device.
  clientmgr_repeat_connected(manager, tunnel);
  return static_cast<ZRHandle>(tunnel);
}

int ONVIF_EASY_StartGetDeviceInfo(ZRHandle handle) { return start(handle, Request::kInfo, nullptr); }

int ONVIF_EASY_StartBindUserDirect(ZRHandle handle, const char* device_name) {
  return start(handle, Request::kBind, device_name);
}

int ONVIF_EASY_StopDeviceWorker(ZRHandle handle) {
  if (!handle) return 0;
  const std::shared_ptr<Worker> w = take_worker(handle);
  bool reached_by_peer = false;
  {
    DevMapLock hold;
    const dev_connect* r = dev_lookup(handle);
    reached_by_peer = r && (r->tunnel || r->peer_id[0]);
  }
  if (w && t_worker_handle == handle) {
    w->release_at_end.store(reached_by_peer);  // its own callback: the worker frees after it
    defer_join(w);
    return 0;
  }
  // A direct device only loses its worker; its own release frees it.
  if (reached_by_peer) close_tunnel(handle);
  if (w && w->thread.joinable()) w->thread.join();
  if (reached_by_peer) free_device(handle);
  return 0;
}

void p2p_device_end_worker(ZRHandle handle) {
  const std::shared_ptr<Worker> w = take_worker(handle);
  if (!w) return;
  if (t_worker_handle == handle) {
    defer_join(w);  // its own callback: the caller frees the device, the worker only ends
    return;
  }
  if (w->thread.joinable()) w->thread.join();
}

int ONVIF_EASY_ReleaseDeviceP2P(ZRHandle handle) { return ONVIF_EASY_StopDeviceWorker(handle); }

void p2p_device_release_all() {
  std::map<ZRHandle, std::shared_ptr<Worker>> all;
  std::vector<std::shared_ptr<Worker>> finishing;
  {
    std::lock_guard<std::mutex> hold(g_workers_lock);
    all.swap(g_workers);
    finishing.swap(g_finishing);
  }
  for (auto& [handle, w] : all) {
    w->stop.store(true);
    close_tunnel(handle);  // ends a command waiting for its reply
    finishing.push_back(w);
  }
  for (auto& w : finishing) {
    w->stop.store(true);
    if (!w->thread.joinable()) continue;
    // The library stopped from a worker's own callback: that worker ends by itself.
    if (w->thread.get_id() == std::this_thread::get_id()) {
      w->thread.detach();
    } else {
      w->thread.join();
    }
  }
}

int p2p_state_callback(void* user, clientmgr*, int code, intptr_t tunnel, int state, const char* data,
                       int length) {
  // Log lines (no tunnel) are most of what comes: no device lookup for them.
  if (tunnel == 0) return -1;
  ZRHandle handle = 0;
  {
    DevMapLock hold;
    // Devices opened with a device context are keyed by it, not by their tunnel.
    dev_connect* r = dev_lookup_tunnel(tunnel, &handle);
    if (!r) return -1;
    if (code != ZR_EV_P2P_TUNNEL) return 0;
    r->tunnel_connected = state == 1 ? 1 : 0;
  }
  // A device's tunnel may connect before ZRCliCreateDevConnect has returned.
  zr_handle_wait_announced(handle);
  const zr_app_callback_fn callback = zr_app_callback_get().fn;
  if (callback) {
    AppCallbackScope in_app;
    callback(user, handle, ZR_EV_P2P_TUNNEL, state, state, data, length);
  }
  return 0;
}

namespace {
int hook_peer_online(const char* peer_id) { return netchan_p2p_peer_online(peer_id); }
intptr_t hook_open_tunnel(const char* peer_id, const char* user, const char* password) {
  const intptr_t tunnel = clientmgr_open_p2p(clientmgr_default(), peer_id, user, password);
  if (tunnel > 0) tunnel_opened(tunnel);
  return tunnel;
}
void hook_tunnel_taken(intptr_t tunnel) { clientmgr_repeat_connected(clientmgr_default(), tunnel); }
void hook_close_tunnel(intptr_t tunnel) { clientmgr_close_channel(clientmgr_default(), tunnel); }
int hook_ptz(intptr_t tunnel, int channel, int stream, int command, int speed) {
  return c2d_ptz(clientmgr_default(), tunnel, channel, stream, command, speed);
}
const dev_p2p_hooks kHooks = {hook_peer_online, hook_open_tunnel, hook_close_tunnel, hook_ptz,
                              p2p_device_end_worker, hook_tunnel_taken};
}  // namespace

void p2p_device_install_hooks() { dev_set_p2p_hooks(&kHooks); }

namespace p2p_device::test {
void SetTunnelOpenedHook(void (*hook)(intptr_t tunnel)) { g_tunnel_opened_hook.store(hook); }
}  // namespace p2p_device::test
