/*
 * Keeps one message at a time. A chunk with a newer message number discards what is held and
 * starts over, while one with an older number is dropped. Chunks of the held message must agree on
 * count, stream and length. Each data chunk is copied to its index's slot in data_ and marked in
 * bitmap_; the chunk whose index equals count is a poll, answered by the caller from bitmap().
 */
#include "cloud/p2p/chunk_assembler.h"

#include <cstring>

#include "cloud/p2p/tea.h"

namespace p2p {

void ChunkAssembler::reset() {
  have_ = false;
  message_ = 0;
  count_ = 0;
  stream_ = 0;
  flag_ = 0;
  length_ = 0;
  delivered_ = false;
  bitmap_ = 0;
  poll_send_count_ = 0;
}

ChunkAssembler::Result ChunkAssembler::on_chunk(uint8_t* datagram, size_t length) {
  ChunkHeader h{};
  if (!parse_chunk_header(datagram, length, &h) || !chunk_is_valid(h, length)) return Result::kIgnored;
  // Example: holding 0xFFFF, number 0x0002 differs by 3 and counts as newer; holding 5, number 3
  // gives 0xFFFE, read as -2, and is dropped.
  if (have_ && h.message != message_) {
    // Message numbers wrap at 16 bits: a number behind ours is a late chunk.
    if (static_cast<int16_t>(static_cast<uint16_t>(h.message - message_)) < 0) return Result::kIgnored;
  }
  if (!have_ || h.message != message_) {
    // Clears bitmap and delivered, so a new message never inherits chunks of the previous one.
    reset();
    have_ = true;
    message_ = h.message;
    count_ = h.count;
    stream_ = h.stream;
    flag_ = h.flag;
    length_ = h.length;
  } else if (h.count != count_ || h.length != length_ || h.stream != stream_) {
    return Result::kIgnored;
  }
  if (h.index == h.count) {
    poll_send_count_ = h.send_count;
    return Result::kPoll;
  }
  uint8_t* payload = datagram + kChunkHeaderSize;
  const size_t size = length - kChunkHeaderSize;
  if (h.encrypted) {
    datagram[kChunkSendCountAt] = 0;  // the key was taken before the first send
    tea_decrypt_whole(payload, size, datagram);
  }
  std::memcpy(data_ + static_cast<size_t>(h.index) * kChunkData, payload, size);
  bitmap_ |= chunk_bit(h.index);
  // A message that wants acknowledgement reports completion only through the poll path, never
  // here.
  if (!h.ack_wanted && complete()) return Result::kComplete;
  return Result::kStored;
}

}  // namespace p2p
