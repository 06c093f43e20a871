// The ONVIF layer's start and stop and its completion dispatcher.
#include "sdk/onvif/onvif_manager.h"

#include <libxml/parser.h>

#include <atomic>
#include <mutex>

#include "sdk/net/http_async.h"
#include "sdk/onvif/onvif_callbacks.h"
#include "sdk/onvif/onvif_devctx.h"
#include "sdk/onvif/onvif_registry.h"
#include "sdk/runtime/thread_util.h"

namespace {

std::mutex life_lock;  // init and uninit
std::atomic<bool> dispatch_running{false};
HANDLE dispatch_thread = nullptr;

// The flag is checked once per pass. A null owner, such as the one returned after http_async_wake,
// only sends the loop back to that check, and this is how uninit ends the thread.
DWORD onvif_async_dispatch_thread(void*) {
  while (dispatch_running.load()) {
    void* owner = http_async_wait_done();
    if (!owner) continue;
    onvif_async_dispatch(owner);
  }
  return 0;
}

// Stops the dispatcher, destroys the contexts still registered and stops the
// asynchronous layer.
void onvif_devctx_uninit_all() {
  // exchange makes only one caller stop the thread. The wake lets a blocked http_async_wait_done
  // return, so the join can finish.
  if (dispatch_running.exchange(false)) {
    http_async_wake();
    thread_join(dispatch_thread);
    thread_close(dispatch_thread);
    dispatch_thread = nullptr;
  }
  onvif_devctx_destroy_all();
  http_async_stop();
}

}  // namespace

void onvif_async_dispatch(void* owner) {
  // The owner may point to a context that was destroyed after its request completed. Liveness is
  // checked under the registry lock before reply_parser is called.
  OnvifRegistryLock hold;
  auto* ctx = static_cast<onvif_devctx*>(owner);
  if (onvif_devctx_is_live(ctx) && ctx->reply_parser) ctx->reply_parser(ctx);
}

void onvif_manager_init() {
  std::lock_guard<std::mutex> hold(life_lock);
  onvif_callbacks_create();
  xmlInitParser();
  onvif_registry_get();
  if (!dispatch_running.load()) {
    if (http_async_start() != 0) return;
    dispatch_running.store(true);
    dispatch_thread = thread_start(onvif_async_dispatch_thread, nullptr);
    // If the thread cannot start, the flag and the asynchronous layer are rolled back, so a later
    // init can try again.
    if (!dispatch_thread) {
      dispatch_running.store(false);
      http_async_stop();
    }
  }
}

void onvif_manager_uninit() {
  std::lock_guard<std::mutex> hold(life_lock);
  onvif_event_thread_stop();
  onvif_devctx_uninit_all();
  onvif_registry_free();
  onvif_callbacks_free();
  xmlCleanupParser();
}
