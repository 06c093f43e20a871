#pragma once
// The values of play and device handles, and the moment their events may
// start.
//
// A handle value is a number, not the object's address: the allocator hands a
// freed object's address to the next one while the old object's last events
// may still be on their way, and the handle is the only key an application's
// callback gets. Values are never 0 and never given twice in a process.
//
// A handle is held from its making until the export that makes it returns
// it: whatever reports on it waits for that, so that no event names a handle
// its caller has not yet been given.
#include <cstdint>

// A new value, not held.
intptr_t zr_handle_new();

// Held: reports on the value wait until zr_handle_announce.
void zr_handle_hold(intptr_t handle);
// Ends the hold (the making export returns the value, or gives up on it).
void zr_handle_announce(intptr_t handle);
// Returns once the value is not held (at once for one never held). Never call
// it with a lock held that the making export may take.
void zr_handle_wait_announced(intptr_t handle);

// Announces a held value when the making export leaves its scope, whichever
// way it leaves: declared after what the export may destroy on its way out
// (which may wait for the value's own threads), so that it goes first.
class AnnounceOnExit {
public:
  explicit AnnounceOnExit(intptr_t handle) : handle_(handle) {}
  ~AnnounceOnExit() { zr_handle_announce(handle_); }
  AnnounceOnExit(const AnnounceOnExit&) = delete;
  AnnounceOnExit& operator=(const AnnounceOnExit&) = delete;

private:
  intptr_t handle_;
};
