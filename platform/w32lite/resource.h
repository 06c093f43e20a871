#pragma once
// Resources of a module: byte blocks a module declares with W32_RESOURCE,
// found by the module's instance handle, a type name and an id.
#include <cstddef>
#include <cstdint>

#include "platform/w32lite/export.h"
#include "platform/w32lite/winuser.h"

namespace zrw32 {
struct ResourceEntry;
// Files a resource of the module that holds `anchor` (called by W32_RESOURCE).
W32_API void RegisterResource(const void* anchor, const char* type, int id, const void* data,
                              size_t size);
W32_API void UnregisterResource(const void* anchor, const char* type, int id);

struct ResourceRegistrar {
  ResourceRegistrar(const char* type, int id, const void* data, size_t size)
      : type_(type), id_(id) {
    RegisterResource(this, type, id, data, size);
  }
  ~ResourceRegistrar() { UnregisterResource(this, type_, id_); }
  const char* type_;
  int id_;
};
}  // namespace zrw32

using HRSRC = const zrw32::ResourceEntry*;

#define MAKEINTRESOURCEW(i) reinterpret_cast<const WCHAR*>(static_cast<uintptr_t>(i))
// One resource of this module, from a byte array.
#define W32_RESOURCE(type, id, array) \
  static zrw32::ResourceRegistrar w32_resource_##id(type, id, array, sizeof(array))

// The type is a name ("PNG"); the name is an id made with MAKEINTRESOURCEW.
W32_API HRSRC FindResourceW(HMODULE module, const WCHAR* name, const WCHAR* type);
W32_API DWORD SizeofResource(HMODULE module, HRSRC resource);
W32_API const void* LoadResource(HMODULE module, HRSRC resource);
W32_API const void* LockResource(const void* loaded);
