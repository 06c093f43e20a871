// Audio adapters: G.711 mu-law / A-law and G.726 decoders for the play, and encoders
// of the same codecs for the talk backchannel, through libavcodec.
#include <cctype>
#include <cstring>
#include <mutex>

#include "sdk/rtsp/codec.h"
#include "sdk/rtsp/codec_packet.h"
#include "sdk/rtsp/rtp_encodings.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

// FFmpeg objects of one open audio codec, built by acodec_open_common and released only by
// acodec_close. A null ff on the record means the codec is closed.
struct acodec_private {
  const AVCodec* codec = nullptr;
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;    // decoder: the PCM handed out; encoder: the input frame
  AVFrame* scratch = nullptr;  // decoder: receives frames
  AVPacket* packet = nullptr;
  uint8_t* input = nullptr;    // encoder: the PCM buffer the frame points into
  // Encoder timestamp in samples; it advances by talk_frame_samples per encode and starts at 0
  // again with each open, since every open builds a new private state.
  int64_t next_pts = 0;
};

namespace {

// 320 samples of 16-bit mono make 640 bytes, the only input size aenc_encode accepts.
constexpr int talk_frame_samples = 320;
constexpr int max_channels = 8;

// Both G.726 rates map to one FFmpeg codec; the rate is told apart by bits_per_coded_sample or
// bit_rate in the open. An unknown code gives NONE, so the find fails and the open returns false.
AVCodecID codec_id_for(int codec) {
  switch (codec) {
    case acodec_pcmu: return AV_CODEC_ID_PCM_MULAW;
    case acodec_pcma: return AV_CODEC_ID_PCM_ALAW;
    case acodec_g726_16:
    case acodec_g726_32: return AV_CODEC_ID_ADPCM_G726;
  }
  return AV_CODEC_ID_NONE;
}

// Works on a partly built state, since FFmpeg's free calls take null members, so it can run after
// any failed open step. Clearing frame_bytes makes aenc_encode refuse input until the next
// successful open.
void acodec_close(audio_codec* c) {
  acodec_private* ff = c->ff;
  if (!ff) return;
  av_frame_free(&ff->frame);
  av_frame_free(&ff->scratch);
  av_packet_free(&ff->packet);
  avcodec_free_context(&ff->ctx);
  av_free(ff->input);
  delete ff;
  c->ff = nullptr;
  c->frame_bytes = 0;
}

// Common part of both opens: defaults for zeros, the context, and the open itself.
bool acodec_open_common(audio_codec* c, int rate, int bits, int channels, int mode) {
  // Any earlier state is released first, so opening an already open codec starts fresh.
  acodec_close(c);
  if (rate <= 0) rate = 8000;
  if (bits <= 0) bits = 8;
  if (channels <= 0) channels = 1;
  c->sample_rate = rate;
  c->bits_per_sample = bits;
  c->channels = channels;
  c->audio_mode = mode;
  // The parameters are stored even when the channel count is refused; ff stays null in that case.
  if (channels > max_channels) return false;
  auto* ff = new acodec_private;
  c->ff = ff;
  AVCodecID id = codec_id_for(c->codec);
  ff->codec = c->is_encoder ? avcodec_find_encoder(id) : avcodec_find_decoder(id);
  ff->ctx = ff->codec ? avcodec_alloc_context3(ff->codec) : nullptr;
  ff->frame = av_frame_alloc();
  ff->scratch = av_frame_alloc();
  ff->packet = av_packet_alloc();
  // On any false return the caller runs acodec_close, which frees whatever was allocated up to
  // this point.
  if (!ff->codec || !ff->ctx || !ff->frame || !ff->scratch || !ff->packet) return false;
  AVCodecContext* ctx = ff->ctx;
  ctx->sample_rate = rate;
  av_channel_layout_default(&ctx->ch_layout, channels);
  if (c->is_encoder) {
    // Bit rate is rate × bits. For example, 8000 Hz × 2 bits gives 16000, while the defaults of
    // 8000 Hz and 8 bits give 64000.
    c->bit_rate = rate * bits;
    ctx->bit_rate = c->bit_rate;
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    ctx->frame_size = talk_frame_samples;
  } else {
    ctx->bits_per_coded_sample = bits;
  }
  int rc;
  {
    // Only avcodec_open2 runs under the process-wide open lock.
    std::lock_guard<std::mutex> hold(*c->open_lock);
    rc = avcodec_open2(ctx, ff->codec, nullptr);
  }
  return rc >= 0;
}

int adec_open(audio_codec* dec, int rate, int bits, int channels, int mode) {
  if (!acodec_open_common(dec, rate, bits, channels, mode)) {
    acodec_close(dec);
    return -1;
  }
  return 0;
}

// The PCM of one decoded frame into `out`: 1, or 0 for a frame of another
// sample format or without samples.
int take_pcm(audio_codec* dec, AVFrame* f, adec_output* out) {
  if (f->format != AV_SAMPLE_FMT_S16 && f->format != AV_SAMPLE_FMT_S16P) return 0;
  int channels = f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : 1;
  // Only the first plane is handed on: a planar frame gives one channel's worth.
  int planes_in_data0 = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format)) ? 1 : channels;
  // For example, S16 stereo with 160 samples gives 2 × 160 × 2 = 640 bytes, while S16P stereo
  // counts one plane, giving 320.
  int bytes = av_samples_get_buffer_size(nullptr, planes_in_data0, f->nb_samples,
                                         static_cast<AVSampleFormat>(f->format), 1);
  if (bytes <= 0) return 0;
  // Delivered 12 dB below full scale (arithmetic shift by 2), as the player expects.
  auto* pcm = reinterpret_cast<int16_t*>(f->data[0]);
  // Scales the decoder's own frame in place; no copy is made.
  for (int i = 0; i < bytes / 2; ++i) pcm[i] = static_cast<int16_t>(pcm[i] >> 2);
  out->audio_mode = dec->audio_mode;
  out->bytes = bytes;
  out->sample_rate = f->sample_rate > 0 ? f->sample_rate : dec->sample_rate;
  out->bits_per_sample = 16;
  out->channels = planes_in_data0;
  // Points into FFmpeg's frame, so the samples stay valid only until the next decode on this
  // codec.
  out->pcm = f->data[0];
  return 1;
}

int adec_decode(audio_codec* dec, const uint8_t* data, int len, adec_output* out) {
  acodec_private* ff = dec->ff;
  if (!ff || !data || len <= 0) return 0;
  // Null data or a non-positive length returns 0 before the codec is touched.
  return codec_decode_drain(ff->ctx, ff->packet, ff->scratch, ff->frame, data, len, false,
                            [dec, out](AVFrame* f) { return take_pcm(dec, f, out); });
}

int aenc_open(audio_codec* enc, int rate, int bits, int channels, int mode) {
  if (!acodec_open_common(enc, rate, bits, channels, mode)) {
    acodec_close(enc);
    return -1;
  }
  acodec_private* ff = enc->ff;
  AVFrame* f = ff->frame;
  // The input frame is bound once to ff->input; each encode copies PCM into that buffer instead of
  // building a new frame.
  f->nb_samples = talk_frame_samples;
  f->format = ff->ctx->sample_fmt;
  if (av_channel_layout_copy(&f->ch_layout, &ff->ctx->ch_layout) < 0) {
    acodec_close(enc);
    return -1;
  }
  // For mono S16 this is 320 × 2 = 640 bytes, which becomes frame_bytes.
  int size = av_samples_get_buffer_size(nullptr, enc->channels, talk_frame_samples,
                                        ff->ctx->sample_fmt, 0);
  ff->input = size > 0 ? static_cast<uint8_t*>(av_mallocz(size)) : nullptr;
  if (!ff->input ||
      avcodec_fill_audio_frame(f, enc->channels, ff->ctx->sample_fmt, ff->input, size, 0) < 0) {
    acodec_close(enc);
    return -1;
  }
  enc->frame_bytes = size;
  return 0;
}

int aenc_encode(audio_codec* enc, const uint8_t* pcm, int len, aenc_output* out) {
  acodec_private* ff = enc->ff;
  // Input must be exactly frame_bytes long; any other length returns 0 without advancing the
  // timestamp.
  if (!ff || !pcm || enc->frame_bytes <= 0 || len != enc->frame_bytes) return 0;
  memcpy(ff->input, pcm, static_cast<size_t>(len));
  ff->frame->pts = ff->next_pts;
  ff->next_pts += talk_frame_samples;
  if (avcodec_send_frame(ff->ctx, ff->frame) < 0) return 0;
  if (avcodec_receive_packet(ff->ctx, ff->packet) < 0) return 0;
  int got = 0;
  // A packet larger than aenc_output_max is not copied out, but it is still unreferenced below.
  if (ff->packet->size > 0 && ff->packet->size <= aenc_output_max) {
    out->audio_mode = enc->audio_mode;
    out->bytes = ff->packet->size;
    out->sample_rate = enc->sample_rate;
    out->bit_rate = enc->bit_rate;
    out->channels = enc->channels;
    memcpy(out->data, ff->packet->data, static_cast<size_t>(ff->packet->size));
    got = 1;
  }
  av_packet_unref(ff->packet);
  return got;
}

const adec_ops g_adec_ops = {adec_open, acodec_close, adec_decode};
const aenc_ops g_aenc_ops = {aenc_open, acodec_close, aenc_encode};

audio_codec* audio_codec_create(const char* encoding_name, bool encoder) {
  if (!encoding_name) return nullptr;
  // Upper-cased copy cut to 31 characters and zero-terminated; the lookup below uses the caller's
  // name as given.
  char name[sizeof audio_codec::encoding] = {};
  for (size_t i = 0; i + 1 < sizeof name && encoding_name[i]; ++i)
    name[i] = static_cast<char>(toupper(static_cast<unsigned char>(encoding_name[i])));
  const rtp_encoding* encoding = rtp_encoding_find(encoding_name, rtp_media_kind::audio);
  // Returns an unopened record; open must be called through the ops table before decoding or
  // encoding.
  if (!encoding || encoding->decoder == rtp_no_decoder) return nullptr;
  auto* c = new audio_codec();
  memcpy(c->encoding, name, sizeof name);
  c->codec = encoding->decoder;
  c->open_lock = codec_open_lock();
  // Exactly one ops table is set and the other stays null; audio_decoder_decode_frame relies on
  // this to refuse an encoder.
  c->is_encoder = encoder ? 1 : 0;
  if (encoder)
    c->enc_ops = &g_aenc_ops;
  else
    c->dec_ops = &g_adec_ops;
  return c;
}

}  // namespace

adec_ctx* audio_decoder_create(const char* encoding_name) {
  return audio_codec_create(encoding_name, false);
}

aenc_ctx* audio_encoder_create(const char* encoding_name) {
  return audio_codec_create(encoding_name, true);
}

void audio_codec_free(audio_codec* c) {
  if (!c) return;
  acodec_close(c);
  delete c;
}

int audio_decoder_decode_frame(adec_ctx* dec, const uint8_t* data, int len, AudioFrameInfo* info) {
  adec_output out{};
  // An encoder record has no dec_ops, so it returns 0 here and info is left as it was.
  if (!dec || !dec->dec_ops || dec->dec_ops->decode(dec, data, len, &out) != 1) return 0;
  info->sample_rate = out.sample_rate;
  info->bits_per_sample = out.bits_per_sample;
  info->channels = out.channels;
  info->audio_mode = out.audio_mode;
  info->pcm = out.pcm;
  // The player's buffers hold audio_frame_max_bytes; longer payloads are cut on a sample.
  info->bytes = out.bytes > audio_frame_max_bytes ? audio_frame_max_bytes : out.bytes;
  return 1;
}
