#pragma once
// Depacketizers: rebuild whole video frames from the RTP packets of one video
// track. One per media session; its frame buffer is made once and reused.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct sdp_media;
struct rtp_depack;
struct rtp_packet_view;

struct rtp_depack_ops {
  // 0, or -1 when the frame buffer cannot be made.
  int (*init)(rtp_depack* depack, uint32_t capacity, const sdp_media* medium);
  void (*destroy)(rtp_depack* depack);
  // The frame length when a frame is complete (*frame points at it until the
  // next call), 0 while it grows, -1 for an empty payload.
  int (*depacketize)(rtp_depack* depack, const uint8_t* packet, int len, uint8_t** frame);
};

struct rtp_depack {
  int flag = 0;  // MPEG-4: configuration already sent; H.264: a start code has been written
  uint32_t capacity = 0;
  std::unique_ptr<uint8_t[]> frame;
  uint32_t length = 0;
  const sdp_media* medium = nullptr;
  std::vector<uint8_t> jpeg_header;  // scratch: capacity() and size() are its capacity and use
  // The current frame overflowed or lost its start: its packets are skipped
  // until the next frame begins.
  bool dropping = false;
  const rtp_depack_ops* ops = nullptr;
};

// A depacketizer for the video encodings of the encoding table ("H264...",
// "MP4V-ES...", exactly "JPEG"), else null.
rtp_depack* rtp_depack_create(const char* encoding_name);
// Destroys and frees (null is ignored).
void rtp_depack_free(rtp_depack* depack);

// Shared steps of the payload formats.
// Appends to the frame; a frame that would pass the capacity is dropped (false).
bool rtp_depack_put(rtp_depack* depack, const uint8_t* data, size_t len);
// Hands out the finished frame and starts a new one: its length, or 0 when
// nothing is held.
int rtp_depack_finish(rtp_depack* depack, uint8_t** frame);
// Appends a packet's payload and returns the frame at the marker bit.
int rtp_depack_append(rtp_depack* depack, const rtp_packet_view& packet, uint8_t** frame);
// The common init and destroy (frame buffer of `capacity` bytes).
int rtp_depack_init_common(rtp_depack* depack, uint32_t capacity, const sdp_media* medium);
void rtp_depack_destroy_common(rtp_depack* depack);
