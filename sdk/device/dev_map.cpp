// The device table.
#include "sdk/device/dev_map.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/win32/never_destroyed.h"
#include "sdk/runtime/thread_util.h"

namespace {

// The table, its lock and the waits on it are never destroyed: the poll
// thread may still be waiting or walking when a process exits without the
// library's stop.

std::recursive_mutex& table_lock() {
  static NeverDestroyed<std::recursive_mutex> lock;
  return *lock;
}

std::map<ZRHandle, dev_connect*>& table() {
  static NeverDestroyed<std::map<ZRHandle, dev_connect*>> map;
  return *map;
}

std::condition_variable_any& idle_changed() {
  static NeverDestroyed<std::condition_variable_any> cv;
  return *cv;
}

std::atomic<uint64_t> serials{0};

// The table's size for the poll thread's wait, which reads it without the
// table lock (that lock is taken before the wait's own, never after).
std::atomic<size_t> table_size{0};
std::mutex& entries_lock() {
  static NeverDestroyed<std::mutex> lock;
  return *lock;
}
std::condition_variable& entries_changed() {
  static NeverDestroyed<std::condition_variable> cv;
  return *cv;
}

// Under the table lock, after every change of its size.
void note_size() {
  table_size.store(table().size());
  dev_map_wake_waiters();
}

// Guards this thread holds (a thread may release a device from inside a
// report it is delivering).
thread_local std::vector<dev_connect*> held_here;

int held_by_me(const dev_connect* record) {
  return static_cast<int>(std::count(held_here.begin(), held_here.end(), record));
}

}  // namespace

void dev_map_lock() { table_lock().lock(); }
void dev_map_unlock() { table_lock().unlock(); }

dev_connect* dev_map_find(ZRHandle handle) {
  DevMapLock hold;
  auto it = table().find(handle);
  return it == table().end() ? nullptr : it->second;
}

dev_connect** dev_map_get_slot(ZRHandle handle) {
  DevMapLock hold;
  dev_connect** slot = &table()[handle];
  note_size();
  return slot;
}

void dev_map_erase(ZRHandle handle) {
  DevMapLock hold;
  table().erase(handle);
  note_size();
}

void dev_map_wait_entries(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> hold(entries_lock());
  entries_changed().wait(hold, [&] { return done() || table_size.load() > 0; });
}

void dev_map_wake_waiters() {
  { std::lock_guard<std::mutex> hold(entries_lock()); }
  entries_changed().notify_all();
}

void dev_map_for_each(void (*function)(ZRHandle, dev_connect*)) {
  DevMapLock hold;
  for (auto& entry : table())
    if (entry.second) function(entry.first, entry.second);
}

dev_connect* dev_map_take(ZRHandle handle) {
  DevMapLock hold;
  auto it = table().find(handle);
  if (it == table().end()) return nullptr;
  dev_connect* record = it->second;
  table().erase(it);
  note_size();
  return record;
}

void dev_map_clear() {
  std::vector<dev_connect*> records;
  {
    DevMapLock hold;
    for (auto& entry : table())
      if (entry.second) records.push_back(entry.second);
    table().clear();
    note_size();
  }
  for (dev_connect* record : records) {
    dev_map_wait_idle(record);
    dev_record_free(record);
  }
}

uint64_t dev_map_next_serial() { return ++serials; }

bool dev_map_holds(ZRHandle handle, uint64_t serial) {
  DevMapLock hold;
  auto it = table().find(handle);
  return it != table().end() && it->second && it->second->serial == serial;
}

dev_connect* dev_map_acquire(ZRHandle handle) {
  DevMapLock hold;
  auto it = table().find(handle);
  if (it == table().end() || !it->second) return nullptr;
  it->second->busy++;
  held_here.push_back(it->second);
  return it->second;
}

void dev_map_release_busy(dev_connect* record) {
  {
    DevMapLock hold;
    record->busy--;
    auto it = std::find(held_here.begin(), held_here.end(), record);
    if (it != held_here.end()) held_here.erase(it);
  }
  idle_changed().notify_all();
}

void dev_map_wait_idle(dev_connect* record) {
  std::unique_lock<std::recursive_mutex> hold(table_lock());
  idle_changed().wait(hold, [&] { return record->busy <= held_by_me(record); });
}

void dev_record_free(dev_connect* record) {
  if (!record) return;
  // A P2P connect thread ends by itself once its record has left the table.
  if (record->worker) {
    thread_join(record->worker);
    thread_close(record->worker);
  }
  if (record->probe_socket != DEV_NO_SOCKET) close(record->probe_socket);
  delete record;
}

dev_connect* dev_lookup(ZRHandle handle) {
  DevMapLock hold;
  auto it = table().find(handle);
  return it == table().end() ? nullptr : it->second;
}

onvif_devctx* dev_context(ZRHandle handle) {
  dev_connect* r = dev_lookup(handle);
  return r ? r->ctx : nullptr;
}

dev_connect* dev_lookup_tunnel(intptr_t tunnel, ZRHandle* handle) {
  if (tunnel == 0) return nullptr;
  DevMapLock hold;
  // A device made by its tunnel is keyed by it: the common case first.
  auto it = table().find(static_cast<ZRHandle>(tunnel));
  if (it != table().end() && it->second && reinterpret_cast<intptr_t>(it->second->tunnel) == tunnel) {
    if (handle) *handle = it->first;
    return it->second;
  }
  for (auto& entry : table()) {
    if (entry.second && reinterpret_cast<intptr_t>(entry.second->tunnel) == tunnel) {
      if (handle) *handle = entry.first;
      return entry.second;
    }
  }
  return nullptr;
}

#define DEV_FIELD_DEFINE(field)                                  \
  int dev_get_##field(ZRHandle handle) {                         \
    DevMapLock hold;                                             \
    dev_connect* r = dev_lookup(handle);                         \
    return r ? r->field : 0;                                     \
  }                                                              \
  void dev_set_##field(ZRHandle handle, int value) {             \
    DevMapLock hold;                                             \
    if (dev_connect* r = dev_lookup(handle)) r->field = value;   \
  }
DEV_FIELDS(DEV_FIELD_DEFINE)
#undef DEV_FIELD_DEFINE

int get_device_trytime(ZRHandle handle) { return dev_get_request_timer(handle); }
