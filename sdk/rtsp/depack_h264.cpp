// H.264 over RTP (RFC 6184): single NAL unit packets, STAP-A aggregates and
// FU-A fragments, rebuilt as Annex B access units with 4-byte start codes.
#include "sdk/rtsp/rtp_depack_formats.h"
#include "sdk/rtsp/rtp_header.h"

namespace {
constexpr uint8_t start_code[4] = {0, 0, 0, 1};
constexpr int nal_sei = 6, nal_sps = 7, nal_pps = 8, nal_stap_a = 24, nal_fu_a = 28;
constexpr size_t stap_size_field = 2;

bool begins_with_start_code(const uint8_t* data, size_t len) {
  if (len >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) return true;
  return len >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
}

// SEI and parameter sets lead the next slice: they never end a frame.
bool leads_next_slice(int nal_type) {
  return nal_type == nal_sei || nal_type == nal_sps || nal_type == nal_pps;
}

// A camera that sends Annex B inside RTP gets no second start code, until one
// has been written: from then on every NAL unit gets its own.
bool put_start_code(rtp_depack* depack, const uint8_t* data, size_t len) {
  if (!depack->flag && begins_with_start_code(data, len)) return true;
  depack->flag = 1;
  return rtp_depack_put(depack, start_code, sizeof start_code);
}

void put_nal_unit(rtp_depack* depack, const uint8_t* nal, size_t len) {
  if (put_start_code(depack, nal, len)) rtp_depack_put(depack, nal, len);
}

void put_fu_a(rtp_depack* depack, const uint8_t* payload, size_t size) {
  if (size < 2) return;
  const uint8_t fu = payload[1];
  const uint8_t* fragment = payload + 2;
  const size_t fragment_len = size - 2;
  if ((fu & 0xe0) == 0x80) {  // S set, E and R clear
    const uint8_t nal_header = static_cast<uint8_t>((payload[0] & 0xe0) | (fu & 0x1f));
    if (put_start_code(depack, fragment, fragment_len)) rtp_depack_put(depack, &nal_header, 1);
  }
  if (!depack->dropping) rtp_depack_put(depack, fragment, fragment_len);
}

// Walks the units of a STAP-A (16-bit size, then the unit) and checks that
// every size stays inside the packet. Calls `visit` for each non-empty unit
// when `visit` is given. False for an aggregate whose sizes run past its end.
template <typename Visit>
bool walk_stap_a(const uint8_t* payload, size_t size, Visit visit) {
  size_t at = 1;  // after the STAP-A header
  while (at < size) {
    if (size - at < stap_size_field) return false;
    const size_t unit_len = static_cast<size_t>(payload[at] << 8 | payload[at + 1]);
    at += stap_size_field;
    if (unit_len > size - at) return false;
    if (unit_len) visit(payload + at, unit_len);  // an empty unit carries nothing
    at += unit_len;
  }
  return true;
}

// Each aggregated unit gets its own start code. An aggregate whose sizes run
// past the packet is dropped whole (its marker still closes the frame).
// Returns whether the aggregate may end a frame: it is malformed or holds a
// unit other than SEI or parameter sets.
bool put_stap_a(rtp_depack* depack, const uint8_t* payload, size_t size) {
  bool holds_slice = false;
  const bool well_formed = walk_stap_a(payload, size, [&](const uint8_t* unit, size_t) {
    if (!leads_next_slice(unit[0] & 0x1f)) holds_slice = true;
  });
  if (!well_formed) return true;
  if (!depack->dropping) {
    walk_stap_a(payload, size, [&](const uint8_t* unit, size_t len) {
      if (!depack->dropping) put_nal_unit(depack, unit, len);
    });
  }
  return holds_slice;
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

  bool may_end_frame = !leads_next_slice(nal_type);
  if (nal_type == nal_stap_a) {
    may_end_frame = put_stap_a(depack, payload, size);
  } else if (!depack->dropping) {
    if (nal_type == nal_fu_a) {
      put_fu_a(depack, payload, size);
    } else {
      put_nal_unit(depack, payload, size);
    }
  }

  if (!rtp.marker || !may_end_frame) return 0;
  if (depack->dropping) {
    depack->dropping = false;  // the overflowed frame ends here
    depack->length = 0;
    return 0;
  }
  return rtp_depack_finish(depack, frame);
}
}  // namespace

const rtp_depack_ops rtp_depack_h264_ops = {h264_init, h264_destroy, h264_depacketize};
