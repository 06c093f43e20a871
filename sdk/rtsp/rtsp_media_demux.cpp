// The interleaved stream (RFC 2326 10.12): '$', channel, 16-bit length, then an
// RTP or RTCP packet. Bytes that are not inside a frame are skipped up to the
// next '$'.
#include <algorithm>
#include <cstring>

#include "sdk/rtsp/rtp_depack.h"
#include "sdk/rtsp/rtp_header.h"
#include "sdk/rtsp/rtsp_media.h"

namespace {
constexpr uint32_t interleaved_header_size = 4;

// After bytes had to be skipped, a '$' inside a payload could pass for a header
// and make the next up to 64 KB vanish. So while hunting, a '$' counts only when
// the packet after it looks like RTP or RTCP of this session (when those bytes
// are at hand).
bool plausible_frame(const rtsp_media* media, const uint8_t* dollar, size_t left) {
  if (left < interleaved_header_size + 2) return true;
  const uint8_t* rtp = dollar + interleaved_header_size;
  if ((rtp[0] & 0xc0) != 0x80) return false;  // RTP and RTCP version 2
  if (rtp[1] >= 200 && rtp[1] <= 207) return true;  // RTCP
  const rtsp_track* video = media->video_track;
  const rtsp_track* audio = media->audio_track;
  if (!video && !audio) return true;
  const int payload_type = rtp[1] & 0x7f;
  return (video && payload_type == video->payload_type) ||
         (audio && payload_type == audio->payload_type);
}

// Takes header bytes into the partial header; true once it holds all four.
bool take_header(rtsp_media* media, const uint8_t*& data, size_t& left) {
  while (media->partial_count == 0) {
    const void* found = memchr(data, '$', left);
    if (!found) {
      left = 0;
      media->hunting = true;
      return false;
    }
    const uint8_t* dollar = static_cast<const uint8_t*>(found);
    if (dollar != data) media->hunting = true;
    left -= dollar - data;
    data = dollar;
    if (!media->hunting || plausible_frame(media, dollar, left)) {
      media->hunting = false;
      break;
    }
    ++data;
    --left;
  }
  const size_t take = std::min<size_t>(interleaved_header_size - media->partial_count, left);
  memcpy(media->partial + media->partial_count, data, take);
  media->partial_count += static_cast<uint32_t>(take);
  data += take;
  left -= take;
  return media->partial_count == interleaved_header_size;
}

void start_frame(rtsp_media* media) {
  const uint32_t length = uint32_t{media->partial[2]} << 8 | media->partial[3];
  media->partial_count = 0;
  media->channel = media->partial[1];
  media->missing = length;
  media->packet_fill = interleaved_header_size;
  // A frame the packet buffer cannot hold is read past and dropped.
  media->skipping = length > media->packet_capacity - interleaved_header_size;
  if (!media->skipping) memcpy(media->packet, media->partial, interleaved_header_size);
}
}  // namespace

int rtsp_media_on_data(rtsp_media* media, const uint8_t* data, int len,
                       const std::atomic<int>* run) {
  if (!media || !media->packet || !data || len <= 0) return 0;
  size_t left = static_cast<size_t>(len);
  while (left > 0) {
    if (media->missing == 0) {
      if (!take_header(media, data, left)) return 0;
      start_frame(media);
      continue;
    }
    const uint32_t take = static_cast<uint32_t>(std::min<size_t>(left, media->missing));
    if (!media->skipping) memcpy(media->packet + media->packet_fill, data, take);
    media->packet_fill += take;
    media->missing -= take;
    data += take;
    left -= take;
    if (media->missing == 0) {
      if (!media->skipping) {
        rtsp_media_on_packet(media, media->packet + interleaved_header_size,
                             media->packet_fill - interleaved_header_size, run);
      }
      media->skipping = false;
      media->packet_fill = 0;
    }
  }
  return 0;
}

void rtsp_media_on_packet(rtsp_media* media, const uint8_t* packet, uint32_t len,
                          const std::atomic<int>* run) {
  if (len < rtp_fixed_header_size) return;
  // Classified by payload type alone, whatever the channel; the rest (RTCP,
  // other media) is dropped.
  const int payload_type = rtp_payload_type(packet);
  rtsp_track* video = media->video_track;
  if (video && payload_type == video->payload_type) {
    rtp_depack* depack = video->depack;
    if (!depack) return;
    uint8_t* frame = nullptr;
    const int frame_len = depack->ops->depacketize(depack, packet, static_cast<int>(len), &frame);
    if (frame_len > 0) {
      rtp_packet_view rtp;
      rtp_parse_packet(packet, len, &rtp);
      rtsp_media_queue_video(media, frame, static_cast<uint32_t>(frame_len), rtp.timestamp, run);
    }
    return;
  }
  rtsp_track* audio = media->audio_track;
  if (audio && payload_type == audio->payload_type && audio->enabled.load() == 1) {
    rtp_packet_view rtp;
    if (rtp_parse_packet(packet, len, &rtp) != 0 || rtp.payload_len == 0) return;
    rtsp_media_queue_audio(media, rtp.payload, static_cast<uint32_t>(rtp.payload_len),
                           rtp.timestamp, run);
  }
}
