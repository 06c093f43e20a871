// Device contexts and the registry of live ones.
#include "sdk/onvif/onvif_devctx.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "sdk/net/http_async.h"
#include "sdk/net/httpcli.h"
#include "sdk/onvif/onvif_manager.h"
#include "sdk/onvif/onvif_registry.h"
#include "sdk/runtime/hashtab.h"
#include "sdk/runtime/bounded_copy.h"

namespace {

// Guards only creating and freeing the table; membership changes use the table's own lock.
std::mutex registry_life;  // creating and freeing the table itself
std::atomic<hashtab*> registry{nullptr};

// A null text counts as fitting because it is not copied; strnlen below size leaves room for the
// NUL, so a 64-byte field takes at most 63 characters.
bool fits(const char* text, size_t size) { return !text || strnlen(text, size) < size; }

// A null or empty text leaves the zero-filled field empty.
void copy_if_set(char* dst, size_t size, const char* src) {
  if (src && *src) onvif_copy_field(dst, size, src);
}

// With the registry lock held and the context registered.
void destroy_locked(hashtab* table, onvif_devctx* ctx) {
  // Leaving the asynchronous table comes first, so the receive thread no longer reaches this
  // context; the entry is removed before the delete, so a membership check never finds a freed
  // address.
  http_async_unregister(ctx);
  onvif_httpcli_close(ctx->async_client);
  onvif_httpcli_destroy(&ctx->async_client);
  onvif_httpcli_destroy(&ctx->sync_client);
  hashtab_remove(table, ctx);
  delete ctx;
}

}  // namespace

// The first load without the lock is the fast path; the load under registry_life again makes two
// racing first callers create only one table.
hashtab* onvif_registry_get() {
  hashtab* table = registry.load();
  if (table) return table;
  std::lock_guard<std::mutex> hold(registry_life);
  table = registry.load();
  if (!table) {
    table = hashtab_create(1024, hashtab_ptr_hash, hashtab_ptr_equal);
    registry.store(table);
  }
  return table;
}

void onvif_registry_free() {
  std::lock_guard<std::mutex> hold(registry_life);
  // Exchanged to null first, so later loads see no registry and treat every context as not live.
  hashtab* table = registry.exchange(nullptr);
  if (table) hashtab_destroy(table);
}

// Both go through onvif_registry_get, so the lock can be taken before any context exists.
void onvif_registry_lock() { hashtab_lock(onvif_registry_get()); }
void onvif_registry_unlock() { hashtab_unlock(onvif_registry_get()); }

bool onvif_devctx_is_live(const void* ctx) {
  hashtab* table = registry.load();
  return ctx && table && hashtab_contains(table, ctx);
}

int onvif_copy_field(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return -1;
  if (!src) {
    dst[0] = '\0';
    return -1;
  }
  // bounded_copy with kTruncate fills the field with as much as fits; its false result, reported
  // as -1, marks a cut text.
  return bounded_copy(dst, size, src, CopyOverflow::kTruncate) ? 0 : -1;
}

onvif_devctx* onvif_devctx_create(const char* host, int port, const char* user,
                                  const char* password, const char* peer_id) {
  // Over-long texts are refused: a cut password or host would only fail later.
  if (!fits(host, ONVIF_HOST_SIZE) || !fits(user, ONVIF_USER_SIZE) ||
      !fits(password, ONVIF_PASSWORD_SIZE) || !fits(peer_id, ONVIF_PEER_ID_SIZE) || port < 0 ||
      port > 65535)
    return nullptr;
  auto* ctx = new (std::nothrow) onvif_devctx();  // zero-filled
  if (!ctx) return nullptr;
  copy_if_set(ctx->host, sizeof(ctx->host), host);
  ctx->port = static_cast<uint16_t>(port);
  copy_if_set(ctx->user, sizeof(ctx->user), user);
  copy_if_set(ctx->password, sizeof(ctx->password), password);
  copy_if_set(ctx->peer_id, sizeof(ctx->peer_id), peer_id);
  std::snprintf(ctx->device_service.address, sizeof(ctx->device_service.address),
                "http://%s:%d/onvif/device_service", ctx->host, port);

  int code = 0;
  ctx->async_client = onvif_httpcli_create(ctx->host, port, ctx->user, ctx->password,
                                           ctx->peer_id, &code);
  // The synchronous client is made only when the asynchronous one was; either failure reaches the
  // cleanup below.
  if (ctx->async_client)
    ctx->sync_client = onvif_httpcli_create(ctx->host, port, ctx->user, ctx->password,
                                            ctx->peer_id, &code);
  hashtab* table = onvif_registry_get();
  if (!ctx->async_client || !ctx->sync_client || !table) {
    onvif_httpcli_destroy(&ctx->async_client);
    onvif_httpcli_destroy(&ctx->sync_client);
    delete ctx;
    return nullptr;
  }
  HashtabLock hold(table);
  // Success is judged by membership after the insert, and a context that did not get in is freed
  // rather than returned.
  hashtab_insert(table, ctx, ctx);
  if (!hashtab_contains(table, ctx)) {
    onvif_httpcli_destroy(&ctx->async_client);
    onvif_httpcli_destroy(&ctx->sync_client);
    delete ctx;
    return nullptr;
  }
  return ctx;
}

void onvif_devctx_destroy(onvif_devctx* ctx) {
  hashtab* table = registry.load();
  if (!ctx || !table) return;
  HashtabLock hold(table);
  // Only a registered context is destroyed, so a second destroy of the same pointer does nothing.
  if (hashtab_contains(table, ctx)) destroy_locked(table, ctx);
}

void onvif_devctx_release(onvif_devctx* ctx) {
  if (!ctx) return;
  // The callback pair goes first, so event dispatch no longer finds a pair for a context about to
  // be freed.
  onvif_unregister_device_callback(ctx);
  onvif_devctx_destroy(ctx);
}

void onvif_devctx_abort(onvif_devctx* ctx) {
  hashtab* table = registry.load();
  if (!ctx || !table) return;
  HashtabLock hold(table);
  if (!hashtab_contains(table, ctx)) return;
  // Leave the receive thread's table first so that it never reads a
  // connection that is being closed.
  http_async_unregister(ctx);
  // The context stays registered with both clients alive; only the asynchronous connection is
  // closed.
  onvif_httpcli_close(ctx->async_client);
}

void onvif_devctx_destroy_all() {
  hashtab* table = registry.load();
  if (!table) return;
  HashtabLock hold(table);
  // The contexts are collected first and destroyed after the walk, because destroy_locked removes
  // entries from the table being walked.
  std::vector<onvif_devctx*> live;
  hashtab_foreach(
      table,
      [](const void*, void* value, void* out) {
        static_cast<std::vector<onvif_devctx*>*>(out)->push_back(
            static_cast<onvif_devctx*>(value));
        return 1;
      },
      &live);
  for (onvif_devctx* ctx : live) destroy_locked(table, ctx);
}
