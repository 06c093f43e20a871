#pragma once
// The media session of one RTSP client: splits the interleaved stream into RTP
// packets, rebuilds video frames, and queues video frames (with presentation
// times from a small adaptive jitter buffer) and audio payloads in two rings.
// The receive thread is the only writer; the player's pulls peek and pop.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

struct recbuf;
struct rtp_depack;
struct sdp_media;
struct vdec_ctx;
struct audio_codec;

constexpr uint32_t rtsp_media_video_ring_size = 819200;
constexpr uint32_t rtsp_media_audio_ring_size = 40960;
constexpr int rtsp_media_max_tracks = 4;

// One medium of the session, filled at SETUP (cleared with rtsp_track_clear first).
struct rtsp_track {
  char encoding[32];
  int payload_type;
  int channel;                 // interleaved channel
  rtp_depack* depack;          // video
  vdec_ctx* video_decoder;
  const sdp_media* video_medium;
  std::atomic<int> enabled;    // audio payloads are queued only while it is 1
  int width;
  int height;
  audio_codec* audio_decoder;
  audio_codec* backchannel_encoder;
  const sdp_media* audio_medium;  // audio and backchannel
  unsigned clock_rate;         // Hz; video: 0 when the SDP names none (90 kHz then)
  int bits_per_sample;         // bits per coded sample
  unsigned channels;
};
void rtsp_track_clear(rtsp_track* track);

struct rtsp_media;
// The session's operations, in this order.
struct rtsp_media_ops {
  int (*init)(rtsp_media* media, uint32_t video_ring_size);
  void (*destroy)(rtsp_media* media);
  int (*input)(rtsp_media* media, const uint8_t* data, int len, const std::atomic<int>* run);
  int (*get_video)(rtsp_media* media, uint32_t* pts, uint8_t** data);
  int (*pop_video)(rtsp_media* media);
  int (*get_audio)(rtsp_media* media, uint32_t* pts, uint8_t** data);
  int (*pop_audio)(rtsp_media* media);
};

struct rtsp_media {
  int type = 0;

  std::mutex video_lock;
  recbuf* video = nullptr;
  std::mutex audio_lock;
  recbuf* audio = nullptr;
  // A push that waits on a full ring is woken by the player's pop and by a
  // stop (rtsp_media_wake), each under its ring's lock.
  std::condition_variable video_space;
  std::condition_variable audio_space;

  // The interleaved frame being received, its 4-byte header first.
  uint8_t* packet = nullptr;
  uint32_t packet_capacity = 0;
  uint32_t packet_fill = 0;
  uint32_t missing = 0;     // bytes still missing of the frame; 0: a header comes next
  bool skipping = false;    // the frame does not fit the packet buffer: its bytes are dropped
  uint8_t channel = 0;
  uint8_t partial[4] = {};  // a header split across reads, from its '$' on
  uint32_t partial_count = 0;
  bool hunting = false;     // bytes were skipped: the next '$' is checked before use

  // Jitter buffer (receive thread only, except the release flag).
  uint32_t prev_tick = 0;
  bool have_prev_tick = false;
  uint32_t prev_rtp_ms = 0;
  uint32_t prev_pts = 0;
  std::atomic<int> released{0};
  int target = 1;           // frames
  int interval = 0;         // ms
  uint32_t frame_count = 0;
  uint32_t (*tick)() = nullptr;  // the clock in ms; null: GetTickCount (tests set their own)

  rtsp_track tracks[rtsp_media_max_tracks];
  rtsp_track* video_track = nullptr;
  rtsp_track* audio_track = nullptr;
  rtsp_track* backchannel_track = nullptr;

  const rtsp_media_ops* ops = nullptr;

  // Called on the receive thread after an audio payload was queued.
  void (*on_audio_queued)(void* user) = nullptr;
  void* on_audio_queued_user = nullptr;
};

// Most frames the jitter buffer's target may grow to, so that one long stall
// does not add latency for the rest of the play.
constexpr int rtsp_media_max_target = 48;

// A zeroed session with the operations of `type` (only 0), or null.
rtsp_media* rtsp_media_ops_create(int type);
// Destroys (when still initialised) and frees the session.
void rtsp_media_free(rtsp_media* media);

// Makes the rings, the packet buffer (video ring size / 4) and the video
// track's depacketizer. 0, or -1 when memory is short.
int rtsp_media_init(rtsp_media* media, uint32_t video_ring_size);
void rtsp_media_destroy(rtsp_media* media);
// Consumes received bytes; a full ring is waited on while *run is 1. Always 0.
int rtsp_media_on_data(rtsp_media* media, const uint8_t* data, int len,
                       const std::atomic<int>* run);
// The oldest frame left in place: its length with *pts and *data set, or -1
// when there is none (video: also while the jitter buffer has not released).
int rtsp_media_get_video(rtsp_media* media, uint32_t* pts, uint8_t** data);
int rtsp_media_pop_video(rtsp_media* media);
int rtsp_media_get_audio(rtsp_media* media, uint32_t* pts, uint8_t** data);
int rtsp_media_pop_audio(rtsp_media* media);
// Wakes a push waiting on a full ring, so that it sees a run flag that was
// cleared before this call at once.
void rtsp_media_wake(rtsp_media* media);

// Internal steps of the receive path.
void rtsp_media_on_packet(rtsp_media* media, const uint8_t* packet, uint32_t len,
                          const std::atomic<int>* run);
void rtsp_media_queue_video(rtsp_media* media, const uint8_t* frame, uint32_t len,
                            uint32_t rtp_timestamp, const std::atomic<int>* run);
void rtsp_media_queue_audio(rtsp_media* media, const uint8_t* payload, uint32_t len,
                            uint32_t rtp_timestamp, const std::atomic<int>* run);
