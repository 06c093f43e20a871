// The per-device callback table and the ONVIF event thread.
#include "sdk/onvif/onvif_callbacks.h"

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "sdk/onvif/onvif_devctx.h"
#include "sdk/onvif/onvif_events.h"
#include "sdk/onvif/onvif_manager.h"
#include "sdk/runtime/hashtab.h"
#include "sdk/runtime/thread_runs.h"
#include "sdk/runtime/thread_util.h"

namespace {

struct CallbackPair {
  ZRCliCallback callback;
  void* user;
  ZRHandle handle;
};

std::mutex table_life;
std::atomic<hashtab*> callbacks{nullptr};

std::mutex thread_life;  // starting and stopping the event thread
// A thread stopped from its own callback ends by itself once that callback
// returns, and never takes events beside the thread of a later start.
ThreadRuns event_runs;
HANDLE event_thread = nullptr;
thread_local bool on_event_thread = false;

hashtab* callback_table() {
  hashtab* table = callbacks.load();
  if (table) return table;
  std::lock_guard<std::mutex> hold(table_life);
  table = callbacks.load();
  if (!table) {
    table = hashtab_create(1024, hashtab_ptr_hash, hashtab_ptr_equal);
    callbacks.store(table);
  }
  return table;
}

// Looks the pair up under the table's lock and calls it after releasing it.
void onvif_event_dispatch(const onvif_event& event) {
  CallbackPair pair{nullptr, nullptr, 0};
  hashtab* table = callbacks.load();
  if (!table) return;
  {
    HashtabLock hold(table);
    auto* found = static_cast<CallbackPair*>(hashtab_find(table, event.ctx));
    if (found) pair = *found;
  }
  if (pair.callback)
    pair.callback(pair.user, pair.handle, event.code, event.status, event.param, nullptr, 0);
}

DWORD onvif_event_thread(void* argument) {
  const ThreadRuns::Run run = reinterpret_cast<uintptr_t>(argument);
  on_event_thread = true;
  while (event_runs.IsCurrent(run)) {
    onvif_evq_wait();
    onvif_event event;
    if (!event_runs.IsCurrent(run)) break;
    if (onvif_evq_take(&event)) onvif_event_dispatch(event);
  }
  // The queue goes with the last run; a later start's thread keeps it.
  std::lock_guard<std::mutex> hold(thread_life);
  if (!event_runs.Running()) onvif_evq_uninit();
  return 0;
}

void start_event_thread() {
  std::lock_guard<std::mutex> hold(thread_life);
  if (event_runs.Running()) return;
  onvif_evq_init();  // the queue exists before its consumer starts
  const uintptr_t run = event_runs.Start();
  event_thread = thread_start(onvif_event_thread, reinterpret_cast<void*>(run));
  if (!event_thread) {
    event_runs.Stop();
    onvif_evq_uninit();
  }
}

}  // namespace

void onvif_callbacks_create() { callback_table(); }

void onvif_callbacks_free() {
  std::lock_guard<std::mutex> hold(table_life);
  hashtab* table = callbacks.exchange(nullptr);
  if (!table) return;
  std::vector<CallbackPair*> pairs;
  {
    HashtabLock lock(table);
    hashtab_foreach(
        table,
        [](const void*, void* value, void* out) {
          static_cast<std::vector<CallbackPair*>*>(out)->push_back(
              static_cast<CallbackPair*>(value));
          return 1;
        },
        &pairs);
  }
  for (CallbackPair* p : pairs) delete p;
  hashtab_destroy(table);
}

void onvif_event_thread_stop() {
  HANDLE thread;
  {
    std::lock_guard<std::mutex> hold(thread_life);
    if (!event_runs.Stop()) return;
    thread = event_thread;
    event_thread = nullptr;
    onvif_evq_signal();
  }
  // Joined without the lock: a callback still running may register a device.
  // From the thread itself, closing the handle lets it end on its own.
  if (!on_event_thread) thread_join(thread);
  thread_close(thread);
}

void onvif_register_device_callback(onvif_devctx* ctx, ZRCliCallback callback, void* user,
                                     ZRHandle handle) {
  {
    OnvifRegistryLock hold;
    if (!onvif_devctx_is_live(ctx)) return;
  }
  hashtab* table = callback_table();
  if (!table) return;
  auto* pair = new (std::nothrow)
      CallbackPair{callback, user, handle ? handle : reinterpret_cast<ZRHandle>(ctx)};
  if (!pair) return;
  {
    HashtabLock hold(table);
    delete static_cast<CallbackPair*>(hashtab_insert(table, ctx, pair));
    if (hashtab_find(table, ctx) != pair) {
      delete pair;
      return;
    }
  }
  start_event_thread();
}

void onvif_unregister_device_callback(onvif_devctx* ctx) {
  hashtab* table = callbacks.load();
  if (!table || !ctx) return;
  HashtabLock hold(table);
  delete static_cast<CallbackPair*>(hashtab_remove(table, ctx));
}
