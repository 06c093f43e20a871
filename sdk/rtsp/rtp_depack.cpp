/*
 * Creates depacketizers from the encoding table and holds the buffer steps that every payload
 * format shares. rtp_depack_create only picks the ops, so ops->init must give the depacketizer its
 * fixed-capacity frame buffer before any packet arrives. Each format's depacketize appends with
 * rtp_depack_put and hands frames out with rtp_depack_finish. An append that would pass the
 * capacity empties the frame and sets dropping, which the formats clear when that frame ends.
 */
#include "sdk/rtsp/rtp_depack.h"

#include <cstring>
#include <new>

#include "sdk/rtsp/rtp_encodings.h"
#include "sdk/rtsp/rtp_header.h"

// Null when the name matches no video row, when the row has no depacketizer, or when allocation
// fails.
rtp_depack* rtp_depack_create(const char* encoding_name) {
  const rtp_encoding* encoding = rtp_encoding_find(encoding_name, rtp_media_kind::video);
  if (!encoding || !encoding->depack) return nullptr;
  rtp_depack* depack = new (std::nothrow) rtp_depack;
  if (depack) depack->ops = encoding->depack;
  return depack;
}

void rtp_depack_free(rtp_depack* depack) {
  if (!depack) return;
  if (depack->ops) depack->ops->destroy(depack);
  delete depack;
}

int rtp_depack_init_common(rtp_depack* depack, uint32_t capacity, const sdp_media* medium) {
  // A capacity of 0 still allocates one byte so frame is non-null; every later non-empty put then
  // overflows.
  depack->frame.reset(new (std::nothrow) uint8_t[capacity ? capacity : 1]);
  if (!depack->frame) return -1;
  depack->capacity = capacity;
  depack->length = 0;
  depack->flag = 0;
  depack->dropping = false;
  depack->medium = medium;
  return 0;
}

void rtp_depack_destroy_common(rtp_depack* depack) {
  depack->frame.reset();
  depack->capacity = 0;
  depack->length = 0;
  // Swapping with an empty vector releases the header's memory, which clear() would keep.
  std::vector<uint8_t>().swap(depack->jpeg_header);
}

bool rtp_depack_put(rtp_depack* depack, const uint8_t* data, size_t len) {
  // The test is written as a subtraction so length + len cannot wrap, and length never passes
  // capacity. For example, with capacity 1000, length 990 and len 20, 20 > 10 drops the frame.
  if (len > depack->capacity - depack->length) {
    depack->length = 0;
    depack->dropping = true;
    return false;
  }
  if (len) memcpy(depack->frame.get() + depack->length, data, len);
  depack->length += static_cast<uint32_t>(len);
  return true;
}

int rtp_depack_finish(rtp_depack* depack, uint8_t** frame) {
  const int len = static_cast<int>(depack->length);
  depack->length = 0;
  // When the frame is empty, *frame is left untouched and 0 means no frame.
  if (len == 0) return 0;
  *frame = depack->frame.get();
  return len;
}

int rtp_depack_append(rtp_depack* depack, const rtp_packet_view& packet, uint8_t** frame) {
  if (depack->dropping) {
    // The rest of an overflowed frame; the next one starts after its marker.
    if (packet.marker) {
      depack->dropping = false;
      depack->length = 0;
    }
    return 0;
  }
  if (!rtp_depack_put(depack, packet.payload, packet.payload_len)) {
    // The overflowing packet carried the marker itself, so that frame is already over and the next
    // packet starts a fresh one.
    if (packet.marker) depack->dropping = false;  // that frame ended here
    return 0;
  }
  return packet.marker ? rtp_depack_finish(depack, frame) : 0;
}
