/*
 * Encodes and parses the fixed-layout peer datagrams at fixed byte offsets with the wire helpers,
 * and works out how a reliable message splits into 1300-byte chunks. Encoders write into a caller
 * buffer of the declared size and return the byte count. Parsers check only that the datagram is
 * long enough, then read fields from offset 4 on; they do not look at the command. chunk_count_for
 * gives the number of chunks, chunk_data_size gives each chunk's share, and chunk_is_valid checks
 * a received header against both.
 */
#include "cloud/p2p/peer_messages.h"

#include <cstring>

#include "cloud/p2p/wire.h"

namespace p2p {

size_t encode_connect(uint8_t out[kConnectSize], const Connect& in) {
  // Zeroing first covers byte 350, which no field writes, between relay_port and mode.
  std::memset(out, 0, kConnectSize);
  put_header(out, kConnect);
  put_u32(out + 4, in.session);
  put_text(out + 8, kIdField, in.sender_id);
  put_text(out + 108, kIdField, in.target_id);
  put_text(out + 208, kAddrField, in.public_address);
  put_u16(out + 224, in.public_port);
  put_u16(out + 226, in.local_port);
  put_text(out + 228, 100, in.local_addresses);
  put_u32(out + 328, in.answer_to);
  put_text(out + 332, kAddrField, in.relay_address);
  put_u16(out + 348, in.relay_port);
  put_u8(out + 351, in.mode);
  put_u32(out + 352, in.time);
  put_u32(out + 356, in.version);
  put_u32(out + 360, in.nat_type);
  put_text(out + 364, 100, in.public_addresses);
  return kConnectSize;
}

bool parse_connect(const uint8_t* data, size_t length, Connect* out) {
  if (length < kConnectSize) return false;
  out->session = get_u32(data + 4);
  get_text(data + 8, kIdField, out->sender_id);
  get_text(data + 108, kIdField, out->target_id);
  get_text(data + 208, kAddrField, out->public_address);
  out->public_port = get_u16(data + 224);
  out->local_port = get_u16(data + 226);
  get_text(data + 228, 100, out->local_addresses);
  out->answer_to = get_u32(data + 328);
  get_text(data + 332, kAddrField, out->relay_address);
  out->relay_port = get_u16(data + 348);
  out->mode = data[351];
  out->time = get_u32(data + 352);
  out->version = get_u32(data + 356);
  out->nat_type = get_u32(data + 360);
  get_text(data + 364, 100, out->public_addresses);
  return true;
}

size_t encode_punch(uint8_t out[kPunchSize], uint16_t command, const Punch& in) {
  put_header(out, command);
  put_u32(out + 4, in.session);
  put_text(out + 8, kIdField, in.id);
  put_u32(out + 108, in.count);
  return kPunchSize;
}

bool parse_punch(const uint8_t* data, size_t length, Punch* out) {
  if (length < kPunchSize) return false;
  out->session = get_u32(data + 4);
  get_text(data + 8, kIdField, out->id);
  out->count = get_u32(data + 108);
  return true;
}

// Only the first 8 bytes carry data; the rest of the 24 stay zero.
size_t encode_short(uint8_t out[kShortPeerSize], uint16_t command, uint32_t value) {
  std::memset(out, 0, kShortPeerSize);
  put_header(out, command);
  put_u32(out + 4, value);
  return kShortPeerSize;
}

bool parse_peer_datagram(const uint8_t* data, size_t length, PeerDatagram* out) {
  // A 2003 has a 12-byte head, and the declared length must fit in what follows. For example, a
  // 100-byte datagram allows at most 88; the length check above keeps the subtraction from
  // underflowing.
  if (length < 12) return false;
  out->stream = get_u16(data + 4);
  out->length = get_u16(data + 6);
  if (out->length > length - 12) return false;
  out->data = data + 12;
  return true;
}

void encode_chunk_header(uint8_t out[kChunkHeaderSize], const ChunkHeader& in) {
  put_header(out, kChunk);
  put_u16(out + 4, in.message);
  put_u8(out + 6, in.count);
  put_u8(out + 7, in.index);
  put_u16(out + 8, in.stream);
  put_u16(out + 10, in.flag);
  put_u8(out + 12, in.ack_wanted);
  put_u8(out + 13, in.send_count);
  put_u8(out + 14, in.encrypted);
  // Byte 15 is always written as zero.
  put_u8(out + 15, 0);
  put_u32(out + 16, in.length);
}

bool parse_chunk_header(const uint8_t* data, size_t length, ChunkHeader* out) {
  if (length < kChunkHeaderSize) return false;
  out->message = get_u16(data + 4);
  out->count = data[6];
  out->index = data[7];
  out->stream = get_u16(data + 8);
  out->flag = get_u16(data + 10);
  out->ack_wanted = data[12];
  out->send_count = data[13];
  out->encrypted = data[14];
  out->length = get_u32(data + 16);
  return true;
}

// Rounds up: 1300 bytes is 1 chunk, 1301 is 2, and 10400 is 8.
uint8_t chunk_count_for(size_t message_length) {
  return static_cast<uint8_t>((message_length + kChunkData - 1) / kChunkData);
}

// Every chunk but the last carries 1300 bytes. The last carries the remainder, or a full 1300 when
// the length is an exact multiple; for example, 2700 bytes in 3 chunks gives 1300, 1300 and 100.
size_t chunk_data_size(uint32_t message_length, uint8_t count, uint8_t index) {
  if (index + 1u < count) return kChunkData;
  const size_t tail = message_length % kChunkData;
  return tail == 0 ? kChunkData : tail;
}

bool chunk_is_valid(const ChunkHeader& h, size_t datagram_length) {
  // index may equal count, which marks a poll.
  if (h.count < 1 || h.count > kMaxChunks || h.index > h.count) return false;
  // Requiring the count that the length implies rejects headers where the two disagree, such as
  // length 1400 with count 1.
  if (h.length == 0 || h.length > kMaxMessage || chunk_count_for(h.length) != h.count) return false;
  // A poll carries only its 20-byte header.
  if (h.index == h.count) return datagram_length == kChunkHeaderSize;
  // A data chunk must be exactly the header plus its share, for example 1320 bytes for any chunk
  // but the last.
  return datagram_length == kChunkHeaderSize + chunk_data_size(h.length, h.count, h.index);
}

size_t encode_chunk_bitmap(uint8_t out[kChunkBitmapSize], const ChunkBitmap& in) {
  put_header(out, kChunkBitmap);
  put_u16(out + 4, in.message);
  put_u8(out + 6, in.count);
  put_u8(out + 7, in.send_count);
  put_u8(out + 8, in.bitmap);
  // Byte 9 is always written as zero.
  put_u8(out + 9, 0);
  return kChunkBitmapSize;
}

bool parse_chunk_bitmap(const uint8_t* data, size_t length, ChunkBitmap* out) {
  if (length < kChunkBitmapSize) return false;
  out->message = get_u16(data + 4);
  out->count = data[6];
  out->send_count = data[7];
  out->bitmap = data[8];
  return true;
}

size_t encode_peer_answer(uint8_t out[8], uint32_t result) {
  put_header(out, kPeerAnswer);
  put_u32(out + 4, result);
  return 8;
}

bool parse_peer_answer(const uint8_t* data, size_t length, uint32_t* result) {
  if (length < 8) return false;
  *result = get_u32(data + 4);
  return true;
}

size_t encode_relay_probe(uint8_t out[kRelayProbeSize], const RelayProbe& in) {
  put_header(out, kRelayProbe);
  put_text(out + 4, kIdField, in.own_id);
  put_u32(out + 104, in.own_session);
  put_text(out + 108, kIdField, in.peer_id);
  put_u32(out + 208, in.peer_session);
  return kRelayProbeSize;
}

bool parse_relay_probe(const uint8_t* data, size_t length, RelayProbe* out) {
  if (length < kRelayProbeSize) return false;
  get_text(data + 4, kIdField, out->own_id);
  out->own_session = get_u32(data + 104);
  get_text(data + 108, kIdField, out->peer_id);
  out->peer_session = get_u32(data + 208);
  return true;
}

}  // namespace p2p
