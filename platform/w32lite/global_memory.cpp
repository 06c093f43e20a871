/*
 * Emulates the Win32 movable-memory calls with heap blocks. An HGLOBAL is a GlobalBlock pointer,
 * and a mutex-guarded set of live blocks lets each call turn away handles that were never
 * allocated or are already freed. Locking only counts; a block never moves. CreateStreamOnHGlobal
 * wraps a live block in a reference-counted IStream that frees the block on its last Release when
 * asked to.
 */
#include "platform/w32lite/global_memory.h"

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <vector>

namespace zrw32 {
struct GlobalBlock {
  std::vector<uint8_t> bytes;
  int locks = 0;
};

namespace {
std::mutex g_mu;
std::set<GlobalBlock*> g_blocks;

bool Live(HGLOBAL m) {
  std::lock_guard<std::mutex> lock(g_mu);
  return m && g_blocks.count(m);
}

class HGlobalStream : public IStream {
 public:
  HGlobalStream(HGLOBAL mem, bool owns) : mem_(mem), owns_(owns) {}
  ~HGlobalStream() override {
    if (owns_) GlobalFree(mem_);
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // refs_ starts at 1, the reference held by whoever created the stream.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  const uint8_t* Data() const override { return mem_->bytes.data(); }
  size_t Size() const override { return mem_->bytes.size(); }

 private:
  HGLOBAL mem_;
  bool owns_;
  std::atomic<ULONG> refs_{1};
};

// 256 MiB, i.e. 268435456 bytes; a larger request fails.
constexpr size_t kMaxBlock = 256u << 20;
}  // namespace
}  // namespace zrw32

using zrw32::GlobalBlock;

HGLOBAL GlobalAlloc(UINT, size_t bytes) {
  if (bytes > zrw32::kMaxBlock) return nullptr;
  auto* b = new (std::nothrow) GlobalBlock;
  if (!b) return nullptr;
  b->bytes.assign(bytes, 0);
  std::lock_guard<std::mutex> lock(zrw32::g_mu);
  zrw32::g_blocks.insert(b);
  return b;
}

void* GlobalLock(HGLOBAL mem) {
  if (!zrw32::Live(mem)) return nullptr;
  ++mem->locks;
  // A zero-byte block still counts the lock but returns nullptr.
  return mem->bytes.empty() ? nullptr : mem->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL mem) {
  if (!zrw32::Live(mem) || mem->locks == 0) return FALSE;
  // TRUE while locks remain, FALSE when this unlock brings the count to zero.
  return --mem->locks > 0 ? TRUE : FALSE;
}

size_t GlobalSize(HGLOBAL mem) { return zrw32::Live(mem) ? mem->bytes.size() : 0; }

HGLOBAL GlobalFree(HGLOBAL mem) {
  {
    std::lock_guard<std::mutex> lock(zrw32::g_mu);
    // As in Win32, the handle comes back unchanged on failure and nullptr on success.
    if (!mem || !zrw32::g_blocks.erase(mem)) return mem;
  }
  delete mem;
  return nullptr;
}

HRESULT CreateStreamOnHGlobal(HGLOBAL mem, BOOL delete_on_release, IStream** out) {
  if (!out || !zrw32::Live(mem)) return E_FAIL;
  *out = new (std::nothrow) zrw32::HGlobalStream(mem, delete_on_release != FALSE);
  return *out ? S_OK : E_FAIL;
}
