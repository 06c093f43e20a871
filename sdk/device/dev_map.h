#pragma once
// The device table: every device record, keyed by its whole handle, under one
// recursive lock. Records are entered complete and freed only after they have
// left the table.
#include <cstdint>
#include <functional>

#include "ZROnvif.h"
#include "sdk/device/dev_connect.h"

void dev_map_lock();
void dev_map_unlock();

class DevMapLock {
public:
  DevMapLock() { dev_map_lock(); }
  ~DevMapLock() { dev_map_unlock(); }
  DevMapLock(const DevMapLock&) = delete;
  DevMapLock& operator=(const DevMapLock&) = delete;
};

// Each takes the table lock.
dev_connect* dev_map_find(ZRHandle handle);
// The table's slot for the handle, made empty when absent. Use it under a
// held DevMapLock.
dev_connect** dev_map_get_slot(ZRHandle handle);
void dev_map_erase(ZRHandle handle);
// function(handle, record) for every record in handle order.
void dev_map_for_each(void (*function)(ZRHandle handle, dev_connect* record));
// Frees every record (waiting for reply handlers still applying to one) and
// empties the table.
void dev_map_clear();
// Waits without a time-out until the table holds an entry or done() is true;
// done() is looked at again on each dev_map_wake_waiters. Never with the
// table lock held.
void dev_map_wait_entries(const std::function<bool()>& done);
void dev_map_wake_waiters();
// Takes the record out of the table: the record, or null when absent.
dev_connect* dev_map_take(ZRHandle handle);
// A new serial for a record about to be entered.
uint64_t dev_map_next_serial();
// 1 when the handle still names the record of that serial.
bool dev_map_holds(ZRHandle handle, uint64_t serial);

// In-use guard of the reply handler: dev_map_acquire marks the record busy
// (null when absent), dev_map_release_busy ends it. A record taken out of the
// table is waited for with dev_map_wait_idle before it is freed; guards held
// by the calling thread itself are not waited for.
dev_connect* dev_map_acquire(ZRHandle handle);
void dev_map_release_busy(dev_connect* record);
void dev_map_wait_idle(dev_connect* record);

// Frees a record that has left the table (waits for its P2P connect thread,
// closes its probe socket).
void dev_record_free(dev_connect* record);

// The record under the table lock, or null. The pointer is only good while
// the lock is held.
dev_connect* dev_lookup(ZRHandle handle);
// The device context of the handle's record, or null. Use it under a held
// DevMapLock (the device table comes before the context registry).
onvif_devctx* dev_context(ZRHandle handle);
// The record whose P2P tunnel this is, and its handle in *handle; null when
// none. Devices of either kind: a tunnel is not always its device's handle.
// Use it under a held DevMapLock.
dev_connect* dev_lookup_tunnel(intptr_t tunnel, ZRHandle* handle);

// The fields with a getter and a setter of their own: DEV_FIELDS(X) names
// each to X.
#define DEV_FIELDS(X) \
  X(config_state)     \
  X(current_op)       \
  X(result)           \
  X(request_state)    \
  X(last_error)       \
  X(request_timer)    \
  X(probe_state)      \
  X(last_liveness)    \
  X(p2p)

// Field getters and setters, each under the table lock; an absent record
// makes a getter answer 0 and a setter do nothing.
#define DEV_FIELD_DECLARE(field)        \
  int dev_get_##field(ZRHandle handle); \
  void dev_set_##field(ZRHandle handle, int value);
DEV_FIELDS(DEV_FIELD_DECLARE)
#undef DEV_FIELD_DECLARE

// The request timer.
int get_device_trytime(ZRHandle handle);
