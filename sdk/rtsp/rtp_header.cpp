/*
 * Parses an RTP packet into a view of its fixed header fields and its payload. It steps past the
 * CSRC list and the header extension, then trims the padding, checking each step against len. The
 * view points into the packet.
 */
#include "sdk/rtsp/rtp_header.h"

namespace {
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
}  // namespace

int rtp_parse_packet(const uint8_t* packet, size_t len, rtp_packet_view* out) {
  if (!packet || len < rtp_fixed_header_size) return -1;
  const bool padding = (packet[0] & 0x20) != 0;
  const bool extension = (packet[0] & 0x10) != 0;
  const size_t csrc_count = packet[0] & 0x0f;

  // With csrc_count 2, the extension or payload starts at byte 20.
  size_t pos = rtp_fixed_header_size + 4 * csrc_count;
  if (pos > len) return -1;
  if (extension) {
    if (len - pos < 4) return -1;
    // The extension's length is in 32-bit words and does not count its own 4-byte header.
    const size_t words = be16(packet + pos + 2);
    pos += 4;
    if (len - pos < 4 * words) return -1;
    pos += 4 * words;
  }
  size_t end = len;
  if (padding) {
    // The last byte counts the padding, itself included.
    const size_t pad = packet[len - 1];
    // For example, len 100, pos 12 and pad 4 give payload_len 84.
    if (pad == 0 || pad > end - pos) return -1;
    end -= pad;
  }
  // On -1, out is left untouched.
  out->marker = (packet[1] & 0x80) != 0;
  out->payload_type = packet[1] & 0x7f;
  out->sequence = be16(packet + 2);
  out->timestamp = be32(packet + 4);
  out->ssrc = be32(packet + 8);
  out->payload = packet + pos;
  out->payload_len = end - pos;
  return 0;
}
