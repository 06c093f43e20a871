#pragma once
// Movable global memory and a read-only stream on it, as images are loaded
// from a module's resources.
#include <cstddef>
#include <cstdint>

#include "platform/w32lite/export.h"
#include "platform/w32lite/wtypes.h"

namespace zrw32 {
struct GlobalBlock;
}
using HGLOBAL = zrw32::GlobalBlock*;
using ULONG = uint32_t;

constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;

W32_API HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
W32_API void* GlobalLock(HGLOBAL mem);
W32_API BOOL GlobalUnlock(HGLOBAL mem);
W32_API size_t GlobalSize(HGLOBAL mem);
// Null on success, as Win32 answers.
W32_API HGLOBAL GlobalFree(HGLOBAL mem);

// A stream over global memory: the bytes are read in place.
struct W32_API IStream {
  virtual ~IStream() = default;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // The bytes from the start (the stream does not move).
  virtual const uint8_t* Data() const = 0;
  virtual size_t Size() const = 0;
};

// delete_on_release: the stream frees the memory with its last release.
W32_API HRESULT CreateStreamOnHGlobal(HGLOBAL mem, BOOL delete_on_release, IStream** out);
