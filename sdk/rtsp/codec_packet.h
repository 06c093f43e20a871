#pragma once
// Hands borrowed bytes to a decoder: libavcodec copies them into its own
// padded buffer, so the packet is pointed at them only for the call.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>

inline int codec_send_bytes(AVCodecContext* ctx, AVPacket* packet, const uint8_t* data, int len) {
  packet->data = const_cast<uint8_t*>(data);
  packet->size = len;
  const int rc = avcodec_send_packet(ctx, packet);
  packet->data = nullptr;
  packet->size = 0;
  return rc;
}

// Decodes the bytes and takes every frame they yield: each is moved into
// `out` (where it stays until the next decode) and handed to `take`, which
// answers 1 for a usable frame, else 0. The result is the last frame's answer
// (0 when none came or the bytes were refused); with `stop_at_first` the drain
// ends at the first usable frame.
template <typename Take>
int codec_decode_drain(AVCodecContext* ctx, AVPacket* packet, AVFrame* scratch, AVFrame* out,
                       const uint8_t* data, int len, bool stop_at_first, Take take) {
  if (codec_send_bytes(ctx, packet, data, len) < 0) return 0;
  int got = 0;
  while (avcodec_receive_frame(ctx, scratch) == 0) {
    av_frame_unref(out);
    av_frame_move_ref(out, scratch);
    got = take(out);
    if (stop_at_first && got) break;
  }
  return got;
}
