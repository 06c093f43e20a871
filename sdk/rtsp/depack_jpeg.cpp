// JPEG over RTP (RFC 2435): the first fragment of a frame brings type, size and
// (inline or from Q) quantisation tables; the frame is a JFIF header followed
// by the scan data of every fragment. No end-of-image marker is added.
#include "sdk/rtsp/depack_jpeg.h"
#include "sdk/rtsp/rtp_depack_formats.h"
#include "sdk/rtsp/rtp_header.h"

namespace {
constexpr size_t main_header_size = 8;
constexpr size_t restart_header_size = 4;
constexpr size_t qtable_header_size = 4;

unsigned be16(const uint8_t* p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }

int jpeg_init(rtp_depack* depack, uint32_t capacity, const sdp_media* medium) {
  return rtp_depack_init_common(depack, capacity, medium);
}

void jpeg_destroy(rtp_depack* depack) { rtp_depack_destroy_common(depack); }

// Starts a frame from its first fragment; the position of the scan data, or 0
// when the packet cannot be used.
size_t begin_frame(rtp_depack* depack, const uint8_t* payload, size_t size, size_t pos,
                   int restart_interval) {
  const int type = payload[4];
  const int q = payload[5];
  const int width = payload[6] ? payload[6] * 8 : 2048;
  const int height = payload[7] ? payload[7] * 8 : 2048;

  uint8_t tables[jpeg_qtable_bytes];
  size_t table_bytes = jpeg_qtable_bytes;
  bool from_q = true;
  if (q >= 128) {
    if (size < pos + qtable_header_size) return 0;
    if (payload[pos] == 0) {
      const int precision = payload[pos + 1];
      const size_t length = be16(payload + pos + 2);
      pos += qtable_header_size;
      if (length != 0) {
        // Only one or two 8-bit tables can be written as the header's DQT.
        if (precision != 0 || (length != 64 && length != 128)) return 0;
        if (size < pos + length) return 0;
        for (size_t i = 0; i < length; ++i) tables[i] = payload[pos + i];
        table_bytes = length;
        pos += length;
        from_q = false;
      }
    }
  }
  if (from_q) jpeg_make_qtables(q, tables);

  const size_t header_size = jpeg_header_size(table_bytes, restart_interval);
  depack->jpeg_header.resize(header_size);
  const size_t written = jpeg_make_header(depack->jpeg_header.data(), type & 0x3f, width, height,
                                          tables, table_bytes, restart_interval);
  depack->length = 0;
  depack->dropping = false;
  if (!rtp_depack_put(depack, depack->jpeg_header.data(), written)) return 0;
  return pos;
}

int jpeg_depacketize(rtp_depack* depack, const uint8_t* packet, int len, uint8_t** frame) {
  rtp_packet_view rtp;
  if (len < 0 || rtp_parse_packet(packet, static_cast<size_t>(len), &rtp) != 0) return 0;
  if (rtp.payload_len == 0) return -1;
  const uint8_t* payload = rtp.payload;
  const size_t size = rtp.payload_len;
  if (size < main_header_size) return 0;

  const uint32_t offset = uint32_t{payload[1]} << 16 | uint32_t{payload[2]} << 8 | payload[3];
  size_t pos = main_header_size;
  int restart_interval = 0;
  if (payload[4] >= 64) {
    if (size < main_header_size + restart_header_size) return 0;
    restart_interval = static_cast<int>(be16(payload + pos));
    pos += restart_header_size;
  }

  if (offset == 0) {
    pos = begin_frame(depack, payload, size, pos, restart_interval);
    if (pos == 0) {
      // An unusable first fragment: skip the frame's other fragments.
      depack->length = 0;
      depack->dropping = true;
      return 0;
    }
  } else if (depack->dropping || depack->length == 0) {
    return 0;  // no frame start seen: wait for the next one
  }

  if (!rtp_depack_put(depack, payload + pos, size - pos)) return 0;
  return rtp.marker ? rtp_depack_finish(depack, frame) : 0;
}
}  // namespace

const rtp_depack_ops rtp_depack_jpeg_ops = {jpeg_init, jpeg_destroy, jpeg_depacketize};
