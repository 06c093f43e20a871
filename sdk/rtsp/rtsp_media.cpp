// Life of the media session and the pulls of the player.
#include "sdk/rtsp/rtsp_media.h"

#include <cstring>
#include <new>

#include "sdk/rtsp/rtp_depack.h"
#include "sdk/runtime/recbuf.h"

namespace {
// Entries follow the field order of rtsp_media_ops; rtsp_media_on_data fills the input slot.
const rtsp_media_ops media_ops_type0 = {
    rtsp_media_init,      rtsp_media_destroy,  rtsp_media_on_data, rtsp_media_get_video,
    rtsp_media_pop_video, rtsp_media_get_audio, rtsp_media_pop_audio,
};

// Reads the oldest record under the ring's lock without removing it. The length comes from the
// record, the pts from its w0 word, and the data points into the ring. Returns -1 when the ring is
// absent or empty.
int peek(std::mutex& lock, recbuf* ring, uint32_t* pts, uint8_t** data) {
  std::lock_guard<std::mutex> hold(lock);
  if (!ring) return -1;
  recbuf_hdr* record = recbuf_peek(ring);
  if (!record) return -1;
  if (pts) *pts = record->w0;
  if (data) *data = recbuf_payload(ring, record);
  return static_cast<int>(record->length);
}

int pop(std::mutex& lock, recbuf* ring) {
  std::lock_guard<std::mutex> hold(lock);
  return ring ? recbuf_pop(ring) : -1;
}
}  // namespace

void rtsp_track_clear(rtsp_track* track) {
  memset(track->encoding, 0, sizeof track->encoding);
  track->payload_type = 0;
  track->channel = 0;
  track->depack = nullptr;
  track->video_decoder = nullptr;
  track->video_medium = nullptr;
  track->enabled.store(0);
  track->width = 0;
  track->height = 0;
  track->audio_decoder = nullptr;
  track->backchannel_encoder = nullptr;
  track->audio_medium = nullptr;
  track->clock_rate = 0;
  track->bits_per_sample = 0;
  track->channels = 0;
}

// The tracks have no member initializers, so after new their fields are indeterminate until
// rtsp_track_clear sets them.
rtsp_media* rtsp_media_ops_create(int type) {
  if (type != 0) return nullptr;
  rtsp_media* media = new (std::nothrow) rtsp_media;
  if (!media) return nullptr;
  for (rtsp_track& track : media->tracks) rtsp_track_clear(&track);
  media->ops = &media_ops_type0;
  return media;
}

void rtsp_media_free(rtsp_media* media) {
  if (!media) return;
  rtsp_media_destroy(media);
  delete media;
}

// Calling destroy first means a repeated init frees the earlier rings, packet buffer and
// depacketizer instead of leaking them.
int rtsp_media_init(rtsp_media* media, uint32_t video_ring_size) {
  if (!media) return -1;
  rtsp_media_destroy(media);  // a second init starts afresh
  {
    std::lock_guard<std::mutex> hold(media->video_lock);
    media->video = recbuf_create(video_ring_size);
  }
  {
    std::lock_guard<std::mutex> hold(media->audio_lock);
    media->audio = recbuf_create(rtsp_media_audio_ring_size);
  }
  // For example, the default 819200-byte ring gives a 204800-byte packet buffer. A zero size still
  // allocates 1 byte, so packet is not null.
  media->packet_capacity = video_ring_size / 4;
  media->packet = new (std::nothrow) uint8_t[media->packet_capacity ? media->packet_capacity : 1];
  media->packet_fill = 0;
  media->missing = 0;
  media->skipping = false;
  media->partial_count = 0;
  media->hunting = false;
  media->have_prev_tick = false;
  media->prev_tick = media->prev_rtp_ms = media->prev_pts = 0;
  // With release at 0, video stays hidden from the player until the jitter buffer fills past the
  // target.
  media->released.store(0);
  media->target = 1;
  media->interval = 0;
  media->frame_count = 0;
  // Any failed allocation undoes all of init.
  if (!media->video || !media->audio || !media->packet) {
    rtsp_media_destroy(media);
    return -1;
  }

  // A depacketizer whose init fails is freed here, because destroy frees only the one held by the
  // track.
  rtsp_track* video = media->video_track;
  if (video) {
    rtp_depack* depack = rtp_depack_create(video->encoding);
    if (depack && depack->ops->init(depack, video_ring_size, video->video_medium) != 0) {
      rtp_depack_free(depack);
      rtsp_media_destroy(media);
      return -1;
    }
    video->depack = depack;  // null: this encoding queues no video
  }
  return 0;
}

// Rings are freed under their locks, so a concurrent peek or pop sees null and returns -1. Track
// fields and jitter state are left as they are.
void rtsp_media_destroy(rtsp_media* media) {
  if (!media) return;
  delete[] media->packet;
  media->packet = nullptr;
  media->packet_capacity = 0;
  {
    std::lock_guard<std::mutex> hold(media->video_lock);
    if (media->video) recbuf_free(media->video);
    media->video = nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(media->audio_lock);
    if (media->audio) recbuf_free(media->audio);
    media->audio = nullptr;
  }
  if (media->video_track) {
    rtp_depack_free(media->video_track->depack);
    media->video_track->depack = nullptr;
  }
}

// Returns -1 while the jitter buffer has not released, even when frames are queued.
int rtsp_media_get_video(rtsp_media* media, uint32_t* pts, uint8_t** data) {
  if (!media || !media->released.load()) return -1;
  return peek(media->video_lock, media->video, pts, data);
}

int rtsp_media_pop_video(rtsp_media* media) {
  if (!media) return -1;
  const int rc = pop(media->video_lock, media->video);
  // Notifies even when the pop failed, so a receive thread waiting on a full ring retries at once.
  media->video_space.notify_all();
  return rc;
}

int rtsp_media_get_audio(rtsp_media* media, uint32_t* pts, uint8_t** data) {
  return media ? peek(media->audio_lock, media->audio, pts, data) : -1;
}

int rtsp_media_pop_audio(rtsp_media* media) {
  if (!media) return -1;
  const int rc = pop(media->audio_lock, media->audio);
  media->audio_space.notify_all();
  return rc;
}

void rtsp_media_wake(rtsp_media* media) {
  if (!media) return;
  // Taking each lock orders the wake after a waiter's look at the run flag.
  { std::lock_guard<std::mutex> hold(media->video_lock); }
  media->video_space.notify_all();
  { std::lock_guard<std::mutex> hold(media->audio_lock); }
  media->audio_space.notify_all();
}
