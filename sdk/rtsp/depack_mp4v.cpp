// MPEG-4 Part 2 video over RTP (RFC 3016): the payloads are the elementary
// stream; the first frame is preceded by the SDP's decoder configuration.
#include "sdk/rtsp/rtp_depack_formats.h"
#include "sdk/rtsp/rtp_header.h"
#include "sdk/rtsp/sdp.h"

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two hex digits per byte; stops at the first character that is not one.
void put_config(rtp_depack* depack) {
  if (!depack->medium) return;
  const char* text = depack->medium->config;
  for (size_t i = 0; i + 1 < sizeof depack->medium->config; i += 2) {
    const int high = hex_digit(text[i]);
    const int low = high < 0 ? -1 : hex_digit(text[i + 1]);
    if (low < 0) return;
    const uint8_t byte = static_cast<uint8_t>(high << 4 | low);
    if (!rtp_depack_put(depack, &byte, 1)) return;
  }
}

int mp4v_init(rtp_depack* depack, uint32_t capacity, const sdp_media* medium) {
  return rtp_depack_init_common(depack, capacity, medium);
}

void mp4v_destroy(rtp_depack* depack) { rtp_depack_destroy_common(depack); }

int mp4v_depacketize(rtp_depack* depack, const uint8_t* packet, int len, uint8_t** frame) {
  rtp_packet_view rtp;
  if (len < 0 || rtp_parse_packet(packet, static_cast<size_t>(len), &rtp) != 0) return 0;
  if (rtp.payload_len == 0) return -1;
  // Until a frame went out, the configuration leads the frame being built
  // (also after a first frame was dropped).
  if (!depack->flag && !depack->dropping && depack->length == 0) put_config(depack);
  const int frame_len = rtp_depack_append(depack, rtp, frame);
  if (frame_len > 0) depack->flag = 1;
  return frame_len;
}
}  // namespace

const rtp_depack_ops rtp_depack_mp4v_ops = {mp4v_init, mp4v_destroy, mp4v_depacketize};
