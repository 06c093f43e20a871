#include "sdk/runtime/recbuf.h"

#include <cstring>
#include <memory>
#include <new>

namespace {
// A record needs its own header plus room for the empty header after it.
constexpr uint64_t kTwoHeaders = 2 * recbuf_header_size;
constexpr uint32_t kMaxSize = 0x7FFFFFFFu;
}  // namespace

struct recbuf {
  // The storage holds at least one header even for rings smaller than one.
  std::unique_ptr<uint32_t[]> storage;
  uint32_t size = 0;   // the ring's usable size
  uint32_t head = 0;   // offset of the oldest record
  uint32_t tail = 0;   // offset of the empty header where the next record goes
  uint32_t count = 0;
  uint32_t used = 0;

  uint8_t* base() { return reinterpret_cast<uint8_t*>(storage.get()); }
  recbuf_hdr* at(uint32_t offset) { return reinterpret_cast<recbuf_hdr*>(base() + offset); }

  // An empty header at `offset`, the tail from now on.
  void PlaceEmptyTail(uint32_t offset, uint32_t prev) {
    new (at(offset)) recbuf_hdr{0, 0, offset + recbuf_header_size, 0, 0, 0, 0, prev, recbuf_no_link};
    tail = offset;
  }

  // Writes the record at the tail (links: previous kept, next given).
  void WriteRecord(uint32_t padded, const void* data, uint32_t length, const uint32_t (&w)[4],
                   uint32_t next) {
    const uint32_t at_offset = tail;
    const uint32_t prev = at(at_offset)->prev;
    new (at(at_offset)) recbuf_hdr{padded, length, at_offset + recbuf_header_size, w[0], w[1], w[2],
                                   w[3], prev, next};
    if (length) std::memcpy(base() + at_offset + recbuf_header_size, data, length);
    used += padded + recbuf_header_size;
    ++count;
  }
};

uint32_t recbuf_padded_size(uint32_t length) { return length == 0 ? 0 : length - length % 4 + 4; }

recbuf* recbuf_create(uint32_t size) {
  if (size <= 27 || size > kMaxSize) return nullptr;
  std::unique_ptr<recbuf> ring(new (std::nothrow) recbuf);
  if (!ring) return nullptr;
  const uint32_t bytes = size < recbuf_header_size ? recbuf_header_size : size;
  ring->storage.reset(new (std::nothrow) uint32_t[(bytes + 3) / 4]());
  if (!ring->storage) return nullptr;
  ring->size = size;
  recbuf_reset(ring.get());
  return ring.release();
}

void recbuf_free(recbuf* ring) { delete ring; }

void recbuf_reset(recbuf* ring) {
  if (!ring) return;
  ring->head = 0;
  ring->PlaceEmptyTail(0, recbuf_no_link);
  ring->count = 0;
  ring->used = 0;
}

int recbuf_push(recbuf* ring, const void* data, uint32_t length, uint32_t w0, uint32_t w1,
                uint32_t w2, uint32_t w3) {
  if (!ring || (length && !data)) return -1;
  if (length > ring->size) return -1;
  const uint32_t p = recbuf_padded_size(length);
  const uint64_t need = static_cast<uint64_t>(p) + kTwoHeaders;
  if (ring->size - ring->used < need) return -1;

  const uint32_t words[4] = {w0, w1, w2, w3};
  const uint64_t t = ring->tail;
  const uint64_t h = ring->head;
  const uint64_t end = ring->size;

  if (t < h) {
    // The free space lies between the tail and the head.
    if (t + need >= h) return -1;
  } else if (t + need <= end) {
    // Record and the following empty header fit before the end.
  } else if (t + p + recbuf_header_size <= end && (recbuf_header_size < h || ring->count > 0)) {
    // The record fits before the end but the empty header after it does not:
    // that header goes to the ring start.
    if (recbuf_header_size >= h) return -1;
    const uint32_t at_offset = ring->tail;
    ring->WriteRecord(p, data, length, words, 0);
    ring->PlaceEmptyTail(0, at_offset);
    return 0;
  } else {
    // The record does not fit before the end: skip the rest of the ring and
    // write it at the start. An empty ring moves its head there too, so all of
    // it is free then (whatever fits its size is taken).
    const bool empty = ring->count == 0;
    if (!empty && need >= h) return -1;
    const uint32_t prev = ring->at(ring->tail)->prev;
    if (!empty && prev != recbuf_no_link) ring->at(prev)->next = 0;
    if (empty) ring->head = 0;
    ring->PlaceEmptyTail(0, empty ? recbuf_no_link : prev);
  }

  const uint32_t at_offset = ring->tail;
  const uint32_t next = at_offset + recbuf_header_size + p;
  ring->WriteRecord(p, data, length, words, next);
  ring->PlaceEmptyTail(next, at_offset);
  return 0;
}

recbuf_hdr* recbuf_peek(recbuf* ring) {
  if (!ring || ring->count == 0 || ring->head == ring->tail) return nullptr;
  return ring->at(ring->head);
}

uint8_t* recbuf_payload(recbuf* ring, const recbuf_hdr* record) {
  if (!ring || !record) return nullptr;
  return ring->base() + record->payload;
}

int recbuf_pop(recbuf* ring) {
  if (!ring) return -1;
  const recbuf_hdr* head = ring->at(ring->head);
  if (head->next == recbuf_no_link || ring->count == 0) return -1;
  ring->used -= head->padded_size + recbuf_header_size;
  --ring->count;
  ring->head = head->next;
  return 0;
}

uint32_t recbuf_count(const recbuf* ring) { return ring ? ring->count : 0; }
uint32_t recbuf_bytes_used(const recbuf* ring) { return ring ? ring->used : 0; }
uint32_t recbuf_size(const recbuf* ring) { return ring ? ring->size : 0; }
