// Queuing frames into the rings. Video frames get their presentation time from
// a small adaptive jitter buffer: the player sees nothing until the ring holds
// more frames than the target, and times advance by the measured frame interval
// (twice as fast while the ring is short).
#include <cstdlib>

#include "platform/win32/time.h"
#include "sdk/runtime/recbuf.h"
#include "sdk/runtime/thread_util.h"
#include "sdk/rtsp/rtsp_media.h"

namespace {
constexpr int max_interval_step_ms = 2000;
constexpr int late_frames_check_after = 100;
constexpr int withdraw_below = 3;
constexpr DWORD video_retry_ms = 100;
constexpr DWORD audio_retry_ms = 10;

bool running(const std::atomic<int>* run) { return run && run->load() == 1; }

// A record larger than an empty ring can take is dropped, never waited for.
bool can_ever_fit(recbuf* ring, uint32_t len) {
  return uint64_t{recbuf_padded_size(len)} + 2 * recbuf_header_size <= recbuf_size(ring);
}

// Push under the held lock; an empty ring that still refuses starts afresh
// once. 1 pushed, 0 full, -1 never fits.
int push_locked(recbuf* ring, const uint8_t* data, uint32_t len, uint32_t w0) {
  if (recbuf_push(ring, data, len, w0, 0, 0, 0) == 0) return 1;
  if (recbuf_count(ring) != 0) return 0;
  recbuf_reset(ring);
  return recbuf_push(ring, data, len, w0, 0, 0, 0) == 0 ? 1 : -1;
}
}  // namespace

void rtsp_media_queue_video(rtsp_media* media, const uint8_t* frame, uint32_t len,
                            uint32_t rtp_timestamp, const std::atomic<int>* run) {
  const uint32_t now = media->tick ? media->tick() : GetTickCount();
  const uint32_t t = rtp_timestamp / 90;
  const int32_t step = static_cast<int32_t>(t - media->prev_rtp_ms);
  // A step backwards (reordering, a wrapped clock) would run the times backwards.
  if (step >= 0 && step < max_interval_step_ms) media->interval = step;
  media->prev_rtp_ms = t;

  if (!media->video || !can_ever_fit(media->video, len)) return;

  uint32_t pts = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(media->video_lock);
      const uint32_t held = recbuf_count(media->video);
      const int advance = held < static_cast<uint32_t>(media->target / 2) ? 2 * media->interval
                                                                            : media->interval;
      pts = media->prev_pts + static_cast<uint32_t>(advance);
      const int pushed = push_locked(media->video, frame, len, pts);
      if (pushed < 0) return;
      if (pushed > 0) break;
    }
    if (!run) return;  // nobody to wait for
    SleepMs(video_retry_ms);
    media->released.store(1);
    if (!running(run)) return;
  }

  {
    std::lock_guard<std::mutex> hold(media->video_lock);
    const int held = static_cast<int>(recbuf_count(media->video));
    if (!media->released.load() && held > media->target) media->released.store(1);

    ++media->frame_count;
    if (media->frame_count > late_frames_check_after && media->have_prev_tick) {
      const int64_t elapsed = static_cast<uint32_t>(now - media->prev_tick);
      const int64_t lateness = std::llabs(elapsed - step);
      const int64_t late = step > 0 ? (lateness + step - 1) / step : 0;
      if (late > media->target) {
        const int64_t grown = late + late / 4;
        if (grown > media->target) {
          media->target = static_cast<int>(grown < rtsp_media_max_target ? grown
                                                                         : rtsp_media_max_target);
        }
        if (held > media->target) {
          media->released.store(1);
        } else if (held == 0) {
          media->released.store(0);
        }
      } else if (held > media->target) {
        media->released.store(1);
      } else if (held < withdraw_below) {
        media->released.store(0);
      }
    }
  }
  media->prev_pts = pts;
  media->prev_tick = now;
  media->have_prev_tick = true;
}

void rtsp_media_queue_audio(rtsp_media* media, const uint8_t* payload, uint32_t len,
                            uint32_t rtp_timestamp, const std::atomic<int>* run) {
  if (!media->audio || !can_ever_fit(media->audio, len)) return;
  const uint32_t time_ms = rtp_timestamp / 8;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(media->audio_lock);
      const int pushed = push_locked(media->audio, payload, len, time_ms);
      if (pushed != 0) return;
    }
    if (!running(run)) return;
    SleepMs(audio_retry_ms);
  }
}
