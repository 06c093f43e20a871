// H.264 over RTP (RFC 6184): single NAL unit packets and FU-A fragments, rebuilt
// as Annex B access units with 4-byte start codes.
#include "sdk/rtsp/rtp_depack_formats.h"
#include "sdk/rtsp/rtp_header.h"

namespace {
constexpr uint8_t start_code[4] = {0, 0, 0, 1};
constexpr int nal_sei = 6, nal_sps = 7, nal_pps = 8, nal_fu_a = 28;

bool begins_with_start_code(const uint8_t* data, size_t len) {
  if (len >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) return true;
  return len >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
}

// A camera that sends Annex B inside RTP gets no second start code, until one
// has been written: from then on every NAL unit gets its own.
bool put_start_code(rtp_depack* depack, const uint8_t* data, size_t len) {
  if (!depack->flag && begins_with_start_code(data, len)) return true;
  depack->flag = 1;
  return rtp_depack_put(depack, start_code, sizeof start_code);
}

int h264_init(rtp_depack* depack, uint32_t capacity, const sdp_media* medium) {
  return rtp_depack_init_common(depack, capacity, medium);
}

void h264_destroy(rtp_depack* depack) { rtp_depack_destroy_common(depack); }

int h264_depacketize(rtp_depack* depack, const uint8_t* packet, int len, uint8_t** frame) {
  rtp_packet_view rtp;
  if (len < 0 || rtp_parse_packet(packet, static_cast<size_t>(len), &rtp) != 0) return 0;
  if (rtp.payload_len == 0) {
    depack->length = 0;
    return -1;
  }
  const uint8_t* payload = rtp.payload;
  const size_t size = rtp.payload_len;
  const int nal_type = payload[0] & 0x1f;

  if (!depack->dropping) {
    if (nal_type == nal_fu_a) {
      if (size >= 2) {
        const uint8_t fu = payload[1];
        const uint8_t* fragment = payload + 2;
        const size_t fragment_len = size - 2;
        if ((fu & 0xe0) == 0x80) {  // S set, E and R clear
          const uint8_t nal_header = static_cast<uint8_t>((payload[0] & 0xe0) | (fu & 0x1f));
          if (put_start_code(depack, fragment, fragment_len)) rtp_depack_put(depack, &nal_header, 1);
        }
        if (!depack->dropping) rtp_depack_put(depack, fragment, fragment_len);
      }
    } else if (put_start_code(depack, payload, size)) {
      rtp_depack_put(depack, payload, size);
    }
  }

  // Parameter sets and SEI lead the next slice even when they carry the marker.
  if (!rtp.marker || nal_type == nal_sei || nal_type == nal_sps || nal_type == nal_pps) return 0;
  if (depack->dropping) {
    depack->dropping = false;  // the overflowed frame ends here
    depack->length = 0;
    return 0;
  }
  return rtp_depack_finish(depack, frame);
}
}  // namespace

const rtp_depack_ops rtp_depack_h264_ops = {h264_init, h264_destroy, h264_depacketize};
