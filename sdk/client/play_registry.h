#pragma once
// The export layer's play bookkeeping: one PlayEntry per play, filed under the
// play handle in PlayOwnerMap and PlayEntryMap, both guarded by one lock that
// only application threads take.
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "include/ZROnvif.h"

class CClient;

struct PlayEntry {
  CClient* client = nullptr;
  ZRHandle handle = 0;
  int owns_client = 1;
};

class PlayRegistry {
public:
  static PlayRegistry& Instance();

  std::recursive_mutex& lock() { return lock_; }
  // Under lock(): file the entry under its handle in both maps.
  void Add(PlayEntry* entry);
  // Under lock(): the entry of a handle in PlayEntryMap, or null.
  PlayEntry* Find(ZRHandle handle);
  // Under lock(): take the handle out of both maps; the entry, or null.
  PlayEntry* Remove(ZRHandle handle);
  // Under lock(): take every play out of both maps; their entries.
  std::vector<PlayEntry*> RemoveAll();

private:
  std::recursive_mutex lock_;
  std::map<ZRHandle, PlayEntry*> PlayOwnerMap;
  std::map<ZRHandle, PlayEntry*> PlayEntryMap;
};

// Stops a play already taken out of the maps (no lock held): the client stops
// and releases its player, then the entry and the client it owns are freed.
void StopPlayEntry(PlayEntry* entry);
// From the library's end, once it admits no call: stops every play still
// registered, as ZRCliStopPlay would one by one. A play is filed only while
// the library admits calls, asked under the lock (LibraryAdmitsCalls), so
// none is filed after this empties the maps and outlives the library.
void StopAllPlays();
