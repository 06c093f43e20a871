#pragma once
// A FIFO of variable-size records inside one fixed byte ring. Each record is a
// 36-byte header followed by its payload; links and the payload position are
// 32-bit offsets into the ring, so capacities are the same on every platform.
// No lock of its own: users lock around every call.
#include <cstdint>

struct recbuf_hdr {
  uint32_t padded_size;  // payload length rounded up past the next multiple of 4; 0 when empty
  uint32_t length;       // real payload length
  uint32_t payload;      // offset of the payload in the ring
  uint32_t w0, w1, w2, w3;  // the caller's words
  uint32_t prev, next;   // offsets of the neighbouring headers; recbuf_no_link when none
};
static_assert(sizeof(recbuf_hdr) == 36, "record header is 36 bytes");

constexpr uint32_t recbuf_no_link = 0xFFFFFFFFu;
constexpr uint32_t recbuf_header_size = 36;

struct recbuf;

// Null when the size is 27 or less or memory is short.
recbuf* recbuf_create(uint32_t size);
void recbuf_free(recbuf* ring);
// 0, or -1 when the record does not fit (nothing changes then).
int recbuf_push(recbuf* ring, const void* data, uint32_t length, uint32_t w0, uint32_t w1,
                uint32_t w2, uint32_t w3);
// The oldest record's header, or null when the ring is empty.
recbuf_hdr* recbuf_peek(recbuf* ring);
// The payload of a record returned by recbuf_peek (valid until it is popped).
uint8_t* recbuf_payload(recbuf* ring, const recbuf_hdr* record);
// 0, or -1 when there is nothing to remove.
int recbuf_pop(recbuf* ring);
void recbuf_reset(recbuf* ring);
uint32_t recbuf_count(const recbuf* ring);
uint32_t recbuf_bytes_used(const recbuf* ring);
uint32_t recbuf_size(const recbuf* ring);
// The padded payload size for a length: 0 for 0, else length - length % 4 + 4.
uint32_t recbuf_padded_size(uint32_t length);
