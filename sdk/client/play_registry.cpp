/*
 * Keeps one registry of plays filed by handle in two maps. PlayEntryMap answers the lookups, and
 * both maps are filled and emptied together. StopAllPlays empties the registry under its lock,
 * then stops each play outside it.
 */
#include "sdk/client/play_registry.h"

#include "platform/win32/never_destroyed.h"
#include "sdk/client/client.h"

PlayRegistry& PlayRegistry::Instance() {
  // Kept at exit while the library runs (a process exiting without
  // ZRCliUnInit): its plays still run and stay reachable through it.
  static DestroyedUnlessInUse<PlayRegistry> registry;
  return *registry;
}

void PlayRegistry::Add(PlayEntry* entry) {
  PlayOwnerMap[entry->handle] = entry;
  PlayEntryMap[entry->handle] = entry;
}

PlayEntry* PlayRegistry::Find(ZRHandle handle) {
  auto it = PlayEntryMap.find(handle);
  return it == PlayEntryMap.end() ? nullptr : it->second;
}

// Looks up through PlayEntryMap only: an unknown handle returns null and leaves both maps
// untouched.
PlayEntry* PlayRegistry::Remove(ZRHandle handle) {
  PlayEntry* entry = Find(handle);
  if (!entry) return nullptr;
  PlayEntryMap.erase(handle);
  PlayOwnerMap.erase(handle);
  return entry;
}

std::vector<PlayEntry*> PlayRegistry::RemoveAll() {
  std::vector<PlayEntry*> entries;
  for (auto& [handle, entry] : PlayEntryMap) entries.push_back(entry);
  PlayEntryMap.clear();
  PlayOwnerMap.clear();
  return entries;
}

void StopPlayEntry(PlayEntry* entry) {
  // The unique_ptr frees the entry when this returns, after the client it owns is deleted.
  std::unique_ptr<PlayEntry> owned(entry);
  entry->client->StopPlay(entry->handle);
  if (entry->owns_client) delete entry->client;
}

void StopAllPlays() {
  std::vector<PlayEntry*> entries;
  {
    PlayRegistry& registry = PlayRegistry::Instance();
    std::lock_guard<std::recursive_mutex> lock(registry.lock());
    entries = registry.RemoveAll();
  }
  // Each play is stopped after the lock is released, so no StopPlay runs while the registry lock
  // is held.
  for (PlayEntry* entry : entries) StopPlayEntry(entry);
}
