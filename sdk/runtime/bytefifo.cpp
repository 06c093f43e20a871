/*
 * A byte ring behind a critical section: a write copies its whole block, split in two where it
 * passes the end, and a read takes exactly the asked count or nothing. used counts the stored
 * bytes, while write_pos and read_pos advance modulo size.
 */
#include "sdk/runtime/bytefifo.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/win32/sync.h"

struct bytefifo {
  CRITICAL_SECTION lock;
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> buffer;
  uint32_t used = 0;
  uint32_t write_pos = 0;
  uint32_t read_pos = 0;

  bytefifo() { InitializeCriticalSection(&lock); }
  ~bytefifo() { DeleteCriticalSection(&lock); }
};

bytefifo* bytefifo_create(uint32_t size) {
  // Rounded up past the next multiple of 4; sizes that would not fit 32 bits are refused.
  if (size > 0xFFFFFFF0u) return nullptr;
  std::unique_ptr<bytefifo> ring(new (std::nothrow) bytefifo);
  if (!ring) return nullptr;
  // 1024 gives 1028, 1023 gives 1024 and 0 gives 4.
  ring->size = size - size % 4 + 4;
  ring->buffer.reset(new (std::nothrow) uint8_t[ring->size]());
  if (!ring->buffer) return nullptr;
  return ring.release();
}

void bytefifo_free(bytefifo* ring) { delete ring; }

int bytefifo_write(bytefifo* ring, const void* data, int length) {
  if (!ring || !ring->buffer || !data || length <= 0) return -1;
  CriticalSectionGuard guard(&ring->lock);
  const uint32_t n = static_cast<uint32_t>(length);
  // The sum is taken in 64 bits so it cannot wrap; the ring holds at most size - 1 bytes, so with
  // size 1028 and 1000 used a 28-byte write is refused.
  if (static_cast<uint64_t>(n) + ring->used >= ring->size) return -1;
  if (ring->write_pos == ring->read_pos && ring->used > 0) return 0;

  const auto* src = static_cast<const uint8_t*>(data);
  uint8_t* buf = ring->buffer.get();
  // The first free region runs to the end when the data does not wrap, else to R.
  uint32_t first = ring->write_pos >= ring->read_pos ? ring->size - ring->write_pos
                                                     : ring->read_pos - ring->write_pos;
  // Wrap case: with size 8, write_pos 6 and 4 bytes, two go to 6 and 7, two to 0 and 1, and
  // write_pos becomes 2.
  if (first < n) {
    std::memcpy(buf + ring->write_pos, src, first);
    std::memcpy(buf, src + first, n - first);
    ring->write_pos = n - first;
  } else {
    std::memcpy(buf + ring->write_pos, src, n);
    ring->write_pos += n;
    if (ring->write_pos == ring->size) ring->write_pos = 0;
  }
  ring->used += n;
  return length;
}

int bytefifo_read(bytefifo* ring, void* out, int length) {
  if (!ring || !ring->buffer || !out || length < 0) return -1;
  CriticalSectionGuard guard(&ring->lock);
  const uint32_t n = static_cast<uint32_t>(length);
  // A zero length or fewer stored bytes than asked returns 0 and consumes nothing.
  if (n == 0 || ring->used < n) return 0;

  auto* dst = static_cast<uint8_t*>(out);
  const uint8_t* buf = ring->buffer.get();
  // Example: with size 8, read_pos 7 and 3 bytes asked, one comes from 7, two from 0 and 1, and
  // read_pos becomes 2.
  uint32_t first = ring->size - ring->read_pos;
  if (first < n) {
    std::memcpy(dst, buf + ring->read_pos, first);
    std::memcpy(dst + first, buf, n - first);
    ring->read_pos = n - first;
  } else {
    std::memcpy(dst, buf + ring->read_pos, n);
    ring->read_pos += n;
    if (ring->read_pos == ring->size) ring->read_pos = 0;
  }
  ring->used -= n;
  return length;
}

// size is fixed after creation, so it is read without the lock.
uint32_t bytefifo_size(const bytefifo* ring) { return ring ? ring->size : 0; }

uint32_t bytefifo_used(bytefifo* ring) {
  if (!ring) return 0;
  CriticalSectionGuard guard(&ring->lock);
  return ring->used;
}
