// The interleaved demultiplexer with the depacketizers and the rings, on
// arbitrary received bytes split into arbitrary reads.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sdk/rtsp/rtsp_media.h"
#include "sdk/rtsp/sdp.h"

static volatile uint8_t sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const char* const encodings[] = {"H264", "MP4V-ES", "JPEG", "H265"};
  const uint8_t control = data[0];
  const uint8_t split = data[1];
  data += 2;
  size -= 2;

  static sdp_media medium;
  memset(&medium, 0, sizeof medium);
  strcpy(medium.config, (control & 0x10) ? "000001B0F5000001B5" : "0G");

  rtsp_media* media = rtsp_media_ops_create(0);
  if (!media) return 0;
  rtsp_track* video = &media->tracks[0];
  strcpy(video->encoding, encodings[control & 3]);
  video->payload_type = 96;
  video->video_medium = &medium;
  media->video_track = video;
  rtsp_track* audio = &media->tracks[1];
  audio->payload_type = (control & 0x20) ? 96 : 0;  // also a payload type both tracks share
  audio->enabled.store(1);
  media->audio_track = audio;

  // A small ring now and then, so frames overflow and records cannot fit.
  // (The full-size ring is the slowest to set up, so it is the rarest.)
  const uint32_t ring = (control & 0xc0) == 0xc0 ? rtsp_media_video_ring_size
                        : (control & 0x80)        ? 262400
                                                  : 4096;
  if (media->ops->init(media, ring) == 0) {
    const size_t step = split ? split : 1;
    for (size_t pos = 0; pos < size; pos += step) {
      const size_t n = size - pos < step ? size - pos : step;
      media->ops->input(media, data + pos, static_cast<int>(n), nullptr);
      uint8_t* frame;
      uint32_t pts;
      // Take everything out as the player would, reading each record whole.
      media->released.store(1);
      int len;
      while ((len = media->ops->get_video(media, &pts, &frame)) >= 0) {
        for (int i = 0; i < len; ++i) sink ^= frame[i];
        media->ops->pop_video(media);
      }
      while ((len = media->ops->get_audio(media, &pts, &frame)) >= 0) {
        for (int i = 0; i < len; ++i) sink ^= frame[i];
        media->ops->pop_audio(media);
      }
    }
  }
  rtsp_media_free(media);
  return 0;
}
