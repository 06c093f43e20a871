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
