// Queuing frames into the rings. Video frames get their presentation time from
// a small adaptive jitter buffer: the player sees nothing until the ring holds
// more frames than the target, and times advance by the measured frame interval
// (twice as fast while the ring is short).
#include <chrono>
#include <cstdlib>

#include "platform/win32/time.h"
#include "sdk/runtime/recbuf.h"
#include "sdk/rtsp/rtsp_media.h"

namespace {
// RTP video clocks run at 90 kHz unless the SDP names another rate.
constexpr uint32_t default_video_clock_hz = 90000;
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

// The video track's clock (the SDP's rate; 90 kHz when it gives none).
uint32_t video_clock_hz(const rtsp_media* media) {
  const rtsp_track* track = media->video_track;
  return track && track->clock_rate > 0 ? track->clock_rate : default_video_clock_hz;
}

// RTP time in milliseconds of the track's clock.
uint32_t rtp_time_ms(uint32_t rtp_timestamp, uint32_t clock_hz) {
  return static_cast<uint32_t>(uint64_t{rtp_timestamp} * 1000 / clock_hz);
}

// The step from the previous frame's RTP time (ms); it becomes the frame
// interval unless it is a jump of 2 s or more, or a step backwards (reordering,
// a wrapped clock), which would run the times backwards.
int32_t measure_step(rtsp_media* media, uint32_t rtp_timestamp) {
  const uint32_t t = rtp_time_ms(rtp_timestamp, video_clock_hz(media));
  const int32_t step = static_cast<int32_t>(t - media->prev_rtp_ms);
  if (step >= 0 && step < max_interval_step_ms) media->interval = step;
  media->prev_rtp_ms = t;
  return step;
}

// Twice the interval while the ring holds fewer than half the target.
uint32_t next_pts_locked(const rtsp_media* media) {
  const uint32_t held = recbuf_count(media->video);
  const int advance = held < static_cast<uint32_t>(media->target / 2) ? 2 * media->interval
                                                                        : media->interval;
  return media->prev_pts + static_cast<uint32_t>(advance);
}

// Pushes the frame with its presentation time; a full ring is retried every
// 100 ms (which releases the ring to the player) while *run is 1, and at once
// when the player pops or a stop wakes it. False when the frame was not queued.
bool push_video_waiting(rtsp_media* media, const uint8_t* frame, uint32_t len,
                        const std::atomic<int>* run, uint32_t* pts) {
  std::unique_lock<std::mutex> hold(media->video_lock);
  for (;;) {
    *pts = next_pts_locked(media);
    const int pushed = push_locked(media->video, frame, len, *pts);
    if (pushed != 0) return pushed > 0;
    // A stop's wake may have come before this look: then nobody wakes the wait.
    if (!running(run)) return false;
    media->video_space.wait_for(hold, std::chrono::milliseconds(video_retry_ms));
    media->released.store(1);
    if (!running(run)) return false;
  }
}

// Frames late by the tick clock against the RTP step; once they pass the
// target, the target grows to them plus a quarter (up to its cap). True when
// the frames were that late.
bool grow_target_for_lateness(rtsp_media* media, int32_t step, uint32_t now) {
  const int64_t elapsed = static_cast<uint32_t>(now - media->prev_tick);
  const int64_t lateness = std::llabs(elapsed - step);
  const int64_t late = step > 0 ? (lateness + step - 1) / step : 0;
  if (late <= media->target) return false;
  const int64_t grown = late + late / 4;
  if (grown > media->target)
    media->target = static_cast<int>(grown < rtsp_media_max_target ? grown : rtsp_media_max_target);
  return true;
}

// Releases the ring to the player once it holds more than the target; after
// the first frames, adapts the target to lateness and withdraws the release
// when the ring runs (nearly) dry.
void update_release_locked(rtsp_media* media, int32_t step, uint32_t now) {
  const int held = static_cast<int>(recbuf_count(media->video));
  if (!media->released.load() && held > media->target) media->released.store(1);

  ++media->frame_count;
  if (media->frame_count <= late_frames_check_after || !media->have_prev_tick) return;
  const bool late = grow_target_for_lateness(media, step, now);
  if (held > media->target) {
    media->released.store(1);
  } else if (late ? held == 0 : held < withdraw_below) {
    media->released.store(0);
  }
}
}  // namespace

void rtsp_media_queue_video(rtsp_media* media, const uint8_t* frame, uint32_t len,
                            uint32_t rtp_timestamp, const std::atomic<int>* run) {
  const uint32_t now = media->tick ? media->tick() : GetTickCount();
  const int32_t step = measure_step(media, rtp_timestamp);
  if (!media->video || !can_ever_fit(media->video, len)) return;

  uint32_t pts = 0;
  if (!push_video_waiting(media, frame, len, run, &pts)) return;
  {
    std::lock_guard<std::mutex> hold(media->video_lock);
    update_release_locked(media, step, now);
  }
  media->prev_pts = pts;
  media->prev_tick = now;
  media->have_prev_tick = true;
}

void rtsp_media_queue_audio(rtsp_media* media, const uint8_t* payload, uint32_t len,
                            uint32_t rtp_timestamp, const std::atomic<int>* run) {
  if (!media->audio || !can_ever_fit(media->audio, len)) return;
  const uint32_t time_ms = rtp_timestamp / 8;
  {
    // A full ring is retried every 10 ms while *run is 1, and at once when the
    // player pops or a stop wakes it.
    std::unique_lock<std::mutex> hold(media->audio_lock);
    for (;;) {
      const int pushed = push_locked(media->audio, payload, len, time_ms);
      if (pushed < 0) return;
      if (pushed > 0) break;
      if (!running(run)) return;
      media->audio_space.wait_for(hold, std::chrono::milliseconds(audio_retry_ms));
    }
  }
  if (media->on_audio_queued) media->on_audio_queued(media->on_audio_queued_user);
}
