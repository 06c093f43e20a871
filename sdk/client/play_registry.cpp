#include "sdk/client/play_registry.h"

PlayRegistry& PlayRegistry::Instance() {
  static PlayRegistry registry;
  return registry;
}

void PlayRegistry::Add(PlayEntry* entry) {
  PlayOwnerMap[entry->handle] = entry;
  PlayEntryMap[entry->handle] = entry;
}

PlayEntry* PlayRegistry::Find(ZRHandle handle) {
  auto it = PlayEntryMap.find(handle);
  return it == PlayEntryMap.end() ? nullptr : it->second;
}

PlayEntry* PlayRegistry::Remove(ZRHandle handle) {
  PlayEntry* entry = Find(handle);
  if (!entry) return nullptr;
  PlayEntryMap.erase(handle);
  PlayOwnerMap.erase(handle);
  return entry;
}
