#pragma once
// Datagrams between two peers of a session (and the relay), and the 1004
// connect message the NAT server passes between them.
#include <cstddef>
#include <cstdint>

#include "cloud/p2p/server_messages.h"

namespace p2p {

enum PeerCommand : uint16_t {
  kPunch = 2000,
  kPunchAnswer = 2001,
  kPeerKeepalive = 2002,
  kPeerDatagram = 2003,
  kPeerClose = 2004,
  kChunk = 2005,
  kChunkBitmap = 2006,
  kPeerRequest = 2007,
  kPeerAnswer = 2008,
  kRelayProbe = 3001,
  kRelayConfirm = 3002,
};

struct Connect {
  uint32_t session;                 // sender's session number
  char sender_id[kIdField];
  char target_id[kIdField];
  char public_address[kAddrField];  // sender's, as the server saw it
  uint16_t public_port;
  uint16_t local_port;
  char local_addresses[100];
  uint32_t answer_to;               // receiver's session number, 0 for a request
  char relay_address[kAddrField];
  uint16_t relay_port;
  uint8_t mode;
  uint32_t time;
  uint32_t version;                 // 35
  uint32_t nat_type;
  char public_addresses[100];
};
constexpr size_t kConnectSize = 464;
size_t encode_connect(uint8_t out[kConnectSize], const Connect& in);
bool parse_connect(const uint8_t* data, size_t length, Connect* out);

// 2000 and 2001.
struct Punch {
  uint32_t session;
  char id[kIdField];
  uint32_t count;
};
constexpr size_t kPunchSize = 112;
size_t encode_punch(uint8_t out[kPunchSize], uint16_t command, const Punch& in);
bool parse_punch(const uint8_t* data, size_t length, Punch* out);

// 2002 (a counter) and 2004 (nothing): sent as 24 bytes.
constexpr size_t kShortPeerSize = 24;
size_t encode_short(uint8_t out[kShortPeerSize], uint16_t command, uint32_t value);

// 2003: stream, length, data from 12.
struct PeerDatagram {
  uint16_t stream;
  uint16_t length;
  const uint8_t* data;
};
bool parse_peer_datagram(const uint8_t* data, size_t length, PeerDatagram* out);

// 2005: the 20-byte chunk header; data follows it.
struct ChunkHeader {
  uint16_t message;
  uint8_t count;
  uint8_t index;   // == count: a poll without data
  uint16_t stream;
  uint16_t flag;
  uint8_t ack_wanted;
  uint8_t send_count;
  uint8_t encrypted;
  uint32_t length;  // of the whole message
};
constexpr size_t kChunkHeaderSize = 20;
constexpr size_t kChunkData = 1300;
constexpr size_t kMaxChunks = 8;
constexpr size_t kMaxMessage = 10400;
void encode_chunk_header(uint8_t out[kChunkHeaderSize], const ChunkHeader& in);
bool parse_chunk_header(const uint8_t* data, size_t length, ChunkHeader* out);
// Offset of the send count byte (set to 0 before decrypting).
constexpr size_t kChunkSendCountAt = 13;

// Checks a 2005 against its own header: 1 <= count <= 8, index <= count,
// length <= 10400 and needing exactly `count` chunks, a data chunk carrying
// exactly its share and a poll nothing. The data bytes of a valid data chunk.
bool chunk_is_valid(const ChunkHeader& h, size_t datagram_length);
size_t chunk_data_size(uint32_t message_length, uint8_t count, uint8_t index);
uint8_t chunk_count_for(size_t message_length);

struct ChunkBitmap {
  uint16_t message;
  uint8_t count;
  uint8_t send_count;
  uint8_t bitmap;  // bit 7 = chunk 0
};
constexpr size_t kChunkBitmapSize = 10;
size_t encode_chunk_bitmap(uint8_t out[kChunkBitmapSize], const ChunkBitmap& in);
bool parse_chunk_bitmap(const uint8_t* data, size_t length, ChunkBitmap* out);
inline uint8_t chunk_bit(unsigned index) { return static_cast<uint8_t>(0x80u >> index); }
inline uint8_t all_chunks(unsigned count) {
  return static_cast<uint8_t>(0xFF00u >> count);
}

// 2008.
size_t encode_peer_answer(uint8_t out[8], uint32_t result);
bool parse_peer_answer(const uint8_t* data, size_t length, uint32_t* result);

struct RelayProbe {
  char own_id[kIdField];
  uint32_t own_session;
  char peer_id[kIdField];
  uint32_t peer_session;
};
constexpr size_t kRelayProbeSize = 212;
size_t encode_relay_probe(uint8_t out[kRelayProbeSize], const RelayProbe& in);
bool parse_relay_probe(const uint8_t* data, size_t length, RelayProbe* out);

}  // namespace p2p
