// Opening and releasing device connections, and starting operations.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "sdk/device/dev_create_test.h"
#include "sdk/device/dev_map.h"
#include "sdk/device/dev_p2p_hooks.h"
#include "sdk/device/dev_reply.h"
#include "sdk/device/device.h"
#include "sdk/onvif/onvif_devctx.h"
#include "sdk/onvif/onvif_manager.h"
#include "sdk/onvif/onvif_ops.h"
#include "sdk/runtime/app_callback.h"
#include "sdk/runtime/handle_values.h"
#include "sdk/runtime/thread_util.h"
#include "sdk/runtime/bounded_copy.h"

namespace {

std::atomic<void (*)(intptr_t)> entered_hook{nullptr};

void entered(ZRHandle handle) {
  if (auto hook = entered_hook.load()) hook(handle);
}

// Only a given text replaces the field.
void copy_text(char* field, size_t size, const char* text) {
  if (text && *text) bounded_copy(field, size, text, CopyOverflow::kTruncate);
}

// One attempt at the device's tunnel; the release joins it.
DWORD p2p_connect_thread(void* argument) {
  const auto handle = reinterpret_cast<ZRHandle>(argument);
  char peer[64], user[32], password[32];
  {
    DevMapLock hold;
    dev_connect* r = dev_lookup(handle);
    if (!r || r->connect_or_stop) return 0;
    std::memcpy(peer, r->peer_id, sizeof peer);
    std::memcpy(user, r->user_name, sizeof user);
    std::memcpy(password, r->password, sizeof password);
  }
  const dev_p2p_hooks* hooks = dev_p2p();
  const intptr_t tunnel = hooks ? hooks->open_tunnel(peer, user, password) : 0;
  {
    DevMapLock hold;
    dev_connect* r = dev_lookup(handle);
    if (!r) {
      if (tunnel > 0 && hooks) hooks->close_tunnel(tunnel);
      return 0;
    }
    r->tunnel = tunnel > 0 ? reinterpret_cast<void*>(tunnel) : nullptr;
    r->connect_or_stop = 1;
  }
  // A connection reported before the record held the tunnel found no device.
  if (tunnel > 0 && hooks && hooks->tunnel_taken) hooks->tunnel_taken(tunnel);
  return 0;
}

}  // namespace

ZRHandle ONVIF_EASY_CreateDevConnect(const char* peer_id, const char* host, int port,
                                     const char* user, const char* password) {
  if (port < 0 || port > 65535) return 0;

  onvif_devctx* ctx = onvif_devctx_create(host, port, user, password, peer_id);
  if (!ctx) return 0;
  auto* record = new (std::nothrow) dev_connect{};
  if (!record) {
    onvif_devctx_release(ctx);
    return 0;
  }
  copy_text(record->host, sizeof(record->host), host);
  copy_text(record->user_name, sizeof(record->user_name), user);
  copy_text(record->password, sizeof(record->password), password);
  record->port = static_cast<uint16_t>(port);
  record->p2p = 0;
  const bool through_peer = peer_id && *peer_id;
  if (through_peer) {
    record->connect_or_stop = 0;
    record->p2p = 1;
    bounded_copy(record->peer_id, sizeof(record->peer_id), peer_id, CopyOverflow::kTruncate);
  }
  record->probe_socket = DEV_NO_SOCKET;
  void* const app_user = zr_app_callback_get().user;
  record->user = app_user;
  record->ctx = ctx;
  record->serial = dev_map_next_serial();

  // A value of its own, not the context's address; the device's events wait
  // until it is returned.
  const ZRHandle handle = zr_handle_new();
  zr_handle_hold(handle);
  const AnnounceOnExit announce(handle);
  {
    DevMapLock hold;
    *dev_map_get_slot(handle) = record;
  }
  onvif_unregister_device_callback(ctx);
  onvif_register_device_callback(ctx, &onvif_op_reply, app_user, handle);
  if (!through_peer) {
    dev_start_op(handle, ZR_EV_GET_SERVICES, nullptr, 0);
    entered(handle);
    return handle;
  }
  // Reached through its peer: a tunnel once the peer is online, no ONVIF
  // configuration.
  const dev_p2p_hooks* hooks = dev_p2p();
  if (hooks && hooks->peer_online(record->peer_id) == 1) {
    DevMapLock hold;
    if (dev_connect* r = dev_lookup(handle)) {
      thread_start_ex(&r->worker, 0, p2p_connect_thread, reinterpret_cast<void*>(handle));
    }
  }
  entered(handle);
  return handle;
}

void ONVIF_EASY_ReleaseDevConnect(ZRHandle handle) {
  dev_connect* record = dev_map_take(handle);
  if (!record) return;
  // No tick and no new reply handler reaches the record now; wait for one
  // that is still applying a reply to it.
  dev_map_wait_idle(record);
  const dev_p2p_hooks* hooks = dev_p2p();
  // A device-command worker of the device finds no record now and ends.
  if (hooks && hooks->end_worker) hooks->end_worker(handle);
  if (record->worker) {
    thread_join(record->worker);
    thread_close(record->worker);
    record->worker = nullptr;
  }
  // Whatever became of its request, a tunnel the device holds is closed.
  if (record->tunnel && hooks) hooks->close_tunnel(reinterpret_cast<intptr_t>(record->tunnel));
  onvif_unregister_device_callback(record->ctx);
  onvif_devctx_release(record->ctx);
  dev_record_free(record);
}

void ONVIF_EASY_GetDevConfig(ZRHandle handle) {
  dev_start_op(handle, ZR_EV_GET_SERVICES, nullptr, 0);
}

void dev_start_op(ZRHandle handle, int operation, const void* argument, int length) {
  if (!handle) return;
  DevMapLock hold;
  dev_connect* r = dev_lookup(handle);
  if (!r) return;
  // A liveness probe in progress is left to finish: closing its socket would
  // report the device unreachable.
  r->request_timer = DEV_REQUEST_TIMEOUT_MS;
  r->last_error = 0;
  r->request_state = DEV_REQ_SEND;
  r->result = 0;
  r->config_state = DEV_CONFIG_RUNNING;
  r->current_op = operation;
  if (argument && length > 0)
    std::memcpy(r->op_arg, argument, std::min<size_t>(static_cast<size_t>(length), sizeof(r->op_arg)));
}

namespace dev_create::test {
void SetEnteredHook(void (*hook)(intptr_t handle)) { entered_hook.store(hook); }
}  // namespace dev_create::test
