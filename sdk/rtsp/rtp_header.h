#pragma once
// The fixed RTP header (RFC 3550) and the walk past its variable parts, checked
// against the packet length. Every payload format reads its packets through it.
#include <cstddef>
#include <cstdint>

constexpr size_t rtp_fixed_header_size = 12;

struct rtp_packet_view {
  bool marker;
  uint8_t payload_type;
  uint16_t sequence;
  uint32_t timestamp;
  uint32_t ssrc;
  const uint8_t* payload;  // after CSRCs and the header extension
  size_t payload_len;      // without the padding
};

// 0 with `out` filled, or -1 for a packet shorter than 12 bytes or whose CSRC
// list, header extension or padding count runs past its end.
int rtp_parse_packet(const uint8_t* packet, size_t len, rtp_packet_view* out);

// The payload type of a packet of at least 2 bytes (second byte & 0x7f).
inline uint8_t rtp_payload_type(const uint8_t* packet) { return packet[1] & 0x7f; }
