#pragma once
// Codec adapters: thin objects around libavcodec, created by RTP encoding name.
// Every avcodec open in the process is serialised by one lock (codec_open_lock);
// decoding and encoding are not locked here (the callers serialise them).
#include <cstdint>
#include <mutex>

// A decoded picture handed from the play session to the player.
struct VideoFrameInfo {
  uint32_t pts_ms;       // presentation time (from the jitter buffer, not the RTP time)
  int32_t width;
  int32_t height;
  int32_t reserved;      // always 0
  int32_t output_mode;   // always 0: planes as decoded
  int32_t user;          // left untouched by the pull
  uint8_t* y;            // planes owned by the video decoder until its next decode
  int32_t y_stride;
  uint8_t* u;
  int32_t u_stride;      // always y_stride / 2
  uint8_t* v;
  int32_t v_stride;
};

// Decoded PCM handed from the play session to the player.
struct AudioFrameInfo {
  int32_t user;             // left untouched by the pull
  int32_t sample_rate;
  int32_t bits_per_sample;  // 16
  int32_t channels;
  int32_t audio_mode;       // always 0
  uint8_t* pcm;             // owned by the audio decoder until its next decode
  int32_t bytes;            // at most audio_frame_max_bytes
};
constexpr int32_t audio_frame_max_bytes = 2048;

std::mutex* codec_open_lock();
// Once at SDK start and once at shutdown; both guarded by a once-flag.
// The start hook also sends FFmpeg's log to the trace (process-wide: FFmpeg
// has one log callback).
void avcodec_register_once();
void avcodec_unregister_once();
// Sets FFmpeg's log callback to the trace.
void codec_log_to_trace();

// ---- video decoder --------------------------------------------------------

enum { vdec_kind_h264 = 1, vdec_kind_mp4v = 2, vdec_kind_jpeg = 3 };

struct vdec_picture {
  uint8_t* data[3];     // Y, U, V: 8-bit 4:2:0 planes, chroma line size = luma line size / 2
  int linesize[3];
  int width;
  int height;
  int output_mode;
};

struct vdec_ctx;
struct vdec_ops {
  int (*init)(vdec_ctx* dec, int output_mode);
  int (*open)(vdec_ctx* dec, int width, int height, int output_mode);
  void (*close)(vdec_ctx* dec);
  // 1 when a picture came out (the last one of the data wins), else 0.
  int (*decode)(vdec_ctx* dec, const uint8_t* data, int len, vdec_picture* out);
  // Splits a byte stream into frames; the bytes consumed, or a negative error.
  int (*parse)(vdec_ctx* dec, const uint8_t* data, int len, uint8_t** out_data, int* out_len);
};

struct vdec_private;  // FFmpeg state
struct vdec_ctx {
  char encoding[32];    // upper case
  int kind;             // vdec_kind_*
  int output_mode;
  std::mutex* open_lock;
  std::mutex lock;      // the object's own lock (not taken by the adapter itself)
  vdec_private* ff;
  int rebuild;          // 1 until the first picture came out
  int width;
  int height;
  const vdec_ops* ops;
};

// "H264..." -> H.264, "MP4V-ES..." -> MPEG-4 Part 2, exactly "JPEG" -> Motion JPEG; else null.
vdec_ctx* video_decoder_create(const char* encoding_name);
// Closes and frees a video decoder (null is ignored).
void codec_object_free(vdec_ctx* dec);
// Decodes one frame into `info` (pts given by the caller; the user word untouched).
// 1 when a picture came out, else 0.
int video_decoder_decode_frame(vdec_ctx* dec, const uint8_t* data, int len, uint32_t pts_ms,
                               VideoFrameInfo* info);

// ---- audio decoder and talk encoder ---------------------------------------

enum { acodec_pcmu = 0, acodec_pcma = 8, acodec_g726_16 = 107, acodec_g726_32 = 108 };

// Output of decode (PCM pointer owned by the decoder) and of encode (bytes held here).
struct adec_output {
  int audio_mode;
  int bytes;
  int sample_rate;
  int bits_per_sample;  // always 16
  int channels;
  uint8_t* pcm;
};
constexpr int aenc_output_max = 2048;
struct aenc_output {
  int audio_mode;
  int bytes;
  int sample_rate;
  int bit_rate;
  int channels;
  uint8_t data[aenc_output_max];
};

struct audio_codec;
struct adec_ops {
  int (*open)(audio_codec* dec, int rate, int bits_per_sample, int channels, int audio_mode);
  void (*close)(audio_codec* dec);
  // 1 when samples came out (the last frame wins), else 0.
  int (*decode)(audio_codec* dec, const uint8_t* data, int len, adec_output* out);
};
struct aenc_ops {
  int (*open)(audio_codec* enc, int rate, int bits_per_sample, int channels, int audio_mode);
  void (*close)(audio_codec* enc);
  // `len` must equal the frame buffer size (640 bytes for mono); 1 with a packet, else 0.
  int (*encode)(audio_codec* enc, const uint8_t* pcm, int len, aenc_output* out);
};

struct acodec_private;  // FFmpeg state
// The audio decoder (adec_ctx) and the talk encoder (aenc_ctx) share one record;
// `is_encoder` tells them apart and picks the operations table.
struct audio_codec {
  char encoding[32];
  int codec;            // acodec_*
  std::mutex lock;      // the object's own lock (not taken by the adapter itself)
  int audio_mode;
  int sample_rate;
  int bits_per_sample;  // bits per coded sample
  int channels;
  std::mutex* open_lock;
  acodec_private* ff;
  int frame_bytes;      // encoder: exact PCM bytes per encode call (0 until opened)
  int bit_rate;         // encoder
  int is_encoder;
  const adec_ops* dec_ops;  // set for a decoder
  const aenc_ops* enc_ops;  // set for an encoder
};
using adec_ctx = audio_codec;
using aenc_ctx = audio_codec;

// "PCMU" -> 0, "PCMA" -> 8, "G726-16" -> 107, "G726-32" -> 108 (prefix compare, any case); else null.
adec_ctx* audio_decoder_create(const char* encoding_name);
aenc_ctx* audio_encoder_create(const char* encoding_name);
// Closes and frees an audio decoder or talk encoder (null is ignored).
void audio_codec_free(audio_codec* codec);
// Decodes one payload into `info` (the user word untouched; bytes cut to
// audio_frame_max_bytes). 1 when samples came out, else 0.
int audio_decoder_decode_frame(adec_ctx* dec, const uint8_t* data, int len, AudioFrameInfo* info);
