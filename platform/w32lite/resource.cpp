/*
 * Keeps one process-wide table of resource byte blocks, keyed by module handle, type name and
 * integer id. ResourceRegistrar objects add and remove entries through RegisterResource and
 * UnregisterResource, which find the module from an anchor address. FindResourceW returns a
 * pointer to the stored entry. SizeofResource and LoadResource read the size and data from that
 * entry, and LockResource hands the pointer back unchanged. Entries hold the caller's data pointer
 * and size, so the bytes stay wherever the registrar's array lives.
 */
#include "platform/w32lite/resource.h"

#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/w32lite/text.h"
#include "platform/w32lite/winapp.h"

namespace zrw32 {
struct ResourceEntry {
  const void* data;
  size_t size;
};

namespace {
using Key = std::tuple<HINSTANCE, std::string, int>;
std::mutex g_mu;
std::map<Key, ResourceEntry>& Table() {
  static std::map<Key, ResourceEntry> table;
  return table;
}
}  // namespace

void RegisterResource(const void* anchor, const char* type, int id, const void* data,
                      size_t size) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Registering the same module, type and id again replaces the earlier entry.
  Table()[Key{ModuleOf(anchor), type, id}] = ResourceEntry{data, size};
}

void UnregisterResource(const void* anchor, const char* type, int id) {
  std::lock_guard<std::mutex> lock(g_mu);
  Table().erase(Key{ModuleOf(anchor), type, id});
}
}  // namespace zrw32

HRSRC FindResourceW(HMODULE module, const WCHAR* name, const WCHAR* type) {
  const auto id = reinterpret_cast<uintptr_t>(name);
  // Only integer ids 1..0xFFFF made with MAKEINTRESOURCEW are accepted. String names fail.
  if (!module || !type || id == 0 || id > 0xFFFF) return nullptr;
  const std::string type_name = zrw32::ToNarrow(std::u16string(type));
  std::lock_guard<std::mutex> lock(zrw32::g_mu);
  auto& table = zrw32::Table();
  auto it = table.find(zrw32::Key{module, type_name, static_cast<int>(id)});
  // The result points into a std::map node. It stays valid until UnregisterResource erases that
  // key.
  return it == table.end() ? nullptr : &it->second;
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
  return resource ? static_cast<DWORD>(resource->size) : 0;
}

const void* LoadResource(HMODULE, HRSRC resource) { return resource ? resource->data : nullptr; }

const void* LockResource(const void* loaded) { return loaded; }
