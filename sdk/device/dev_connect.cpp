// Opening and releasing device connections, and starting operations.
#include <algorithm>
#include <cstring>
#include <new>

#include "sdk/device/dev_map.h"
#include "sdk/device/dev_reply.h"
#include "sdk/device/device.h"
#include "sdk/onvif/onvif_devctx.h"
#include "sdk/onvif/onvif_manager.h"
#include "sdk/onvif/onvif_ops.h"
#include "sdk/runtime/thread_util.h"
#include "sdk/runtime/bounded_copy.h"

namespace {

// Only a given text replaces the field.
void copy_text(char* field, size_t size, const char* text) {
  if (text && *text) bounded_copy(field, size, text, CopyOverflow::kTruncate);
}

}  // namespace

ZRHandle ONVIF_EASY_CreateDevConnect(const char* peer_id, const char* host, int port,
                                     const char* user, const char* password) {
  // Devices behind a peer id are reached through a P2P tunnel; tunnels come
  // with the P2P service, so such a device cannot be opened yet.
  if (peer_id && *peer_id) return 0;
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
  record->probe_socket = DEV_NO_SOCKET;
  void* app_user = nullptr;
  dev_get_callback(nullptr, &app_user);
  record->user = app_user;
  record->ctx = ctx;
  record->serial = dev_map_next_serial();

  ZRHandle handle = reinterpret_cast<ZRHandle>(ctx);
  {
    DevMapLock hold;
    *dev_map_get_slot(handle) = record;
  }
  onvif_unregister_device_callback(ctx);
  onvif_register_device_callback(ctx, &onvif_op_reply, app_user);
  dev_start_op(handle, ONVIF_OP_GET_SERVICES, nullptr, 0);
  return handle;
}

void ONVIF_EASY_ReleaseDevConnect(ZRHandle handle) {
  dev_connect* record = dev_map_take(handle);
  if (!record) return;
  // No tick and no new reply handler reaches the record now; wait for one
  // that is still applying a reply to it.
  dev_map_wait_idle(record);
  if (record->worker) {
    thread_join(record->worker);
    thread_close(record->worker);
    record->worker = nullptr;
  }
  onvif_unregister_device_callback(record->ctx);
  onvif_devctx_release(record->ctx);
  dev_record_free(record);
}

void ONVIF_EASY_GetDevConfig(ZRHandle handle) {
  dev_start_op(handle, ONVIF_OP_GET_SERVICES, nullptr, 0);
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
