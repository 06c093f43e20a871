// Video decoder adapter: H.264, MPEG-4 Part 2 and Motion JPEG through libavcodec.
// Pictures always come out as 8-bit planar 4:2:0 whose chroma line size is half the
// luma line size (what the renderers and snapshots assume); others are converted.
#include <cctype>
#include <cstring>
#include <mutex>

#include "sdk/rtsp/codec.h"
#include "sdk/rtsp/codec_packet.h"
#include "sdk/rtsp/rtp_encodings.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

// The libavcodec state behind one vdec_ctx, made by vdec_open and freed whole by vdec_close. frame
// keeps the last decoded picture, so the plane pointers handed to callers stay valid only until
// the next decode, reopen or close.
struct vdec_private {
  const AVCodec* codec = nullptr;
  AVCodecContext* ctx = nullptr;
  AVCodecParserContext* parser = nullptr;
  AVFrame* frame = nullptr;    // the picture handed out (valid until the next decode)
  AVFrame* scratch = nullptr;  // receives frames
  AVPacket* packet = nullptr;
  // 4:2:0 conversion
  SwsContext* sws = nullptr;
  // The size and source format the scaler was built for; a frame that differs in any of them
  // rebuilds it.
  int sws_w = 0, sws_h = 0, sws_fmt = -1;
  uint8_t* buf = nullptr;
  // The luma stride and height that buf was sized for; both are reset to 0 when allocation fails,
  // so the next conversion tries again.
  int buf_stride = 0, buf_h = 0;
};

namespace {

// Any other kind gives AV_CODEC_ID_NONE, for which the decoder lookup in vdec_open finds nothing
// and the open fails.
AVCodecID codec_id_for(int kind) {
  switch (kind) {
    case vdec_kind_h264: return AV_CODEC_ID_H264;
    case vdec_kind_mp4v: return AV_CODEC_ID_MPEG4;
    case vdec_kind_jpeg: return AV_CODEC_ID_MJPEG;
  }
  return AV_CODEC_ID_NONE;
}

// Each libavutil free call here accepts a null pointer, so a half-made setup from vdec_open can be
// closed. dec->ff is cleared, so a second close returns at once.
void vdec_close(vdec_ctx* dec) {
  vdec_private* ff = dec->ff;
  if (!ff) return;
  if (ff->parser) av_parser_close(ff->parser);
  av_frame_free(&ff->frame);
  av_frame_free(&ff->scratch);
  av_packet_free(&ff->packet);
  avcodec_free_context(&ff->ctx);
  sws_freeContext(ff->sws);
  av_free(ff->buf);
  delete ff;
  dec->ff = nullptr;
}

// Closes any earlier state first, so reopening discards the old decoder. Any failed allocation or
// failed open closes what was made and returns -1 with dec->ff null, while dec->width, height and
// output_mode keep the new values.
int vdec_open(vdec_ctx* dec, int width, int height, int output_mode) {
  vdec_close(dec);
  auto* ff = new vdec_private;
  dec->ff = ff;
  AVCodecID id = codec_id_for(dec->kind);
  ff->codec = avcodec_find_decoder(id);
  ff->parser = av_parser_init(id);
  ff->ctx = ff->codec ? avcodec_alloc_context3(ff->codec) : nullptr;
  ff->frame = av_frame_alloc();
  ff->scratch = av_frame_alloc();
  ff->packet = av_packet_alloc();
  // A codec without a parser is refused as well, because vdec_parse depends on it.
  if (!ff->codec || !ff->parser || !ff->ctx || !ff->frame || !ff->scratch || !ff->packet) {
    vdec_close(dec);
    return -1;
  }
  ff->ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ff->ctx->width = width;
  ff->ctx->height = height;
  ff->ctx->thread_count = 1;  // no frame threading: every picture out on its own frame
  dec->width = width;
  dec->height = height;
  dec->output_mode = output_mode;
  int rc;
  {
    // Every decoder shares the process-wide lock that video_decoder_create stores, so no two
    // avcodec_open2 calls overlap.
    std::lock_guard<std::mutex> hold(*dec->open_lock);
    rc = avcodec_open2(ff->ctx, ff->codec, nullptr);
  }
  if (rc < 0) {
    vdec_close(dec);
    return -1;
  }
  return 0;
}

// Opens without a size; take_picture later reads each picture's size from the decoded frame
// itself.
int vdec_init(vdec_ctx* dec, int output_mode) { return vdec_open(dec, 0, 0, output_mode); }

// Planar 4:2:0, 8 bits, and chroma rows exactly half the luma rows: handed on as decoded.
bool usable_as_is(const AVFrame* f) {
  // For a 1920-wide frame, line sizes 1920/960/960 pass, while 1952/960/960 fail the half-size
  // test and go through conversion. Full-range YUVJ420P passes unchanged.
  return (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P) &&
         f->linesize[0] > 0 && f->linesize[1] * 2 == f->linesize[0] &&
         f->linesize[2] == f->linesize[1];
}

// Full-range formats are read as their limited-range twins so that the sample values
// pass unchanged, as they do for a 4:2:0 picture handed on as decoded.
AVPixelFormat plain_format(int format) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: return static_cast<AVPixelFormat>(format);
  }
}

// The scaler and buffer are cached in ff and rebuilt only on a change. The output planes point
// into ff->buf, which the next conversion overwrites.
bool convert_to_420(vdec_private* ff, const AVFrame* f, vdec_picture* out) {
  int w = f->width, h = f->height;
  if (w <= 0 || h <= 0) return false;
  if (!ff->sws || ff->sws_w != w || ff->sws_h != h || ff->sws_fmt != f->format) {
    sws_freeContext(ff->sws);
    ff->sws = sws_getContext(w, h, plain_format(f->format), w, h, AV_PIX_FMT_YUV420P,
                             SWS_AREA | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr,
                             nullptr);
    ff->sws_w = w;
    ff->sws_h = h;
    ff->sws_fmt = f->format;
    // The parameters are recorded before the null check; a failed scaler is still retried next
    // time because !ff->sws forces a rebuild.
    if (!ff->sws) return false;
  }
  // Luma rows padded to 32 bytes so the chroma rows (half as long) stay 16-aligned.
  int stride = FFALIGN(w, 32);
  if (!ff->buf || ff->buf_stride != stride || ff->buf_h != h) {
    av_free(ff->buf);
    // For 1920x1080: stride 1920, luma 2073600 bytes, two chroma planes of 960 x 540, total
    // 3110400 (plus 64). An odd height of 1081 gives 541 chroma rows.
    size_t size = static_cast<size_t>(stride) * h + static_cast<size_t>(stride / 2) * ((h + 1) / 2) * 2;
    ff->buf = static_cast<uint8_t*>(av_malloc(size + 64));
    ff->buf_stride = ff->buf ? stride : 0;
    ff->buf_h = ff->buf ? h : 0;
    if (!ff->buf) return false;
  }
  // The planes lie end to end: Y, then U after stride*h bytes, then V after (stride/2)*((h+1)/2)
  // more.
  uint8_t* dst[4] = {ff->buf, ff->buf + static_cast<size_t>(stride) * h, nullptr, nullptr};
  dst[2] = dst[1] + static_cast<size_t>(stride / 2) * ((h + 1) / 2);
  int dst_stride[4] = {stride, stride / 2, stride / 2, 0};
  // sws_scale returns the height written; 0 or less means the picture is not handed out.
  if (sws_scale(ff->sws, f->data, f->linesize, 0, h, dst, dst_stride) <= 0) return false;
  for (int i = 0; i < 3; ++i) {
    out->data[i] = dst[i];
    out->linesize[i] = dst_stride[i];
  }
  return true;
}

// Reads ff->frame, into which codec_decode_drain has just moved the picture. output_mode is always
// 0 here, whatever dec->output_mode holds.
bool take_picture(vdec_ctx* dec, vdec_picture* out) {
  vdec_private* ff = dec->ff;
  const AVFrame* f = ff->frame;
  if (usable_as_is(f)) {
    for (int i = 0; i < 3; ++i) {
      out->data[i] = f->data[i];
      out->linesize[i] = f->linesize[i];
    }
  } else if (!convert_to_420(ff, f, out)) {
    return false;
  }
  out->width = f->width;
  out->height = f->height;
  out->output_mode = 0;
  return true;
}

// Returns 1 when a picture was taken. It returns 0 for a decoder that is not open, empty input,
// refused bytes, no picture yet, or a last picture that could not be converted.
int vdec_decode(vdec_ctx* dec, const uint8_t* data, int len, vdec_picture* out) {
  vdec_private* ff = dec->ff;
  if (!ff || !data || len <= 0) return 0;
  // Every picture the packet yields is taken; the last one wins (JPEG: the first).
  return codec_decode_drain(ff->ctx, ff->packet, ff->scratch, ff->frame, data, len,
                            dec->kind == vdec_kind_jpeg, [dec, out](AVFrame*) {
                              // Only a usable picture updates the decoder's size and clears
                              // rebuild.
                              if (!take_picture(dec, out)) return 0;
                              dec->width = out->width;
                              dec->height = out->height;
                              dec->rebuild = 0;
                              return 1;
                            });
}

// Returns the bytes the libavcodec parser consumed, or -1. *out_data stays null and *out_len 0
// until the parser has a complete packet.
int vdec_parse(vdec_ctx* dec, const uint8_t* data, int len, uint8_t** out_data, int* out_len) {
  vdec_private* ff = dec->ff;
  *out_data = nullptr;
  *out_len = 0;
  if (!ff || !ff->parser || len < 0) return -1;
  return av_parser_parse2(ff->parser, ff->ctx, out_data, out_len, data, len, AV_NOPTS_VALUE,
                          AV_NOPTS_VALUE, 0);
}

const vdec_ops g_vdec_ops = {vdec_init, vdec_open, vdec_close, vdec_decode, vdec_parse};

}  // namespace

// The table lookup uses the name as given, since matching ignores case. The stored encoding is an
// upper-cased copy, cut to fit the field and always NUL-terminated. Nothing is opened here, and
// rebuild stays 1 until vdec_decode takes a picture.
vdec_ctx* video_decoder_create(const char* encoding_name) {
  if (!encoding_name) return nullptr;
  char name[sizeof vdec_ctx::encoding] = {};
  for (size_t i = 0; i + 1 < sizeof name && encoding_name[i]; ++i)
    name[i] = static_cast<char>(toupper(static_cast<unsigned char>(encoding_name[i])));
  const rtp_encoding* encoding = rtp_encoding_find(encoding_name, rtp_media_kind::video);
  if (!encoding || encoding->decoder == rtp_no_decoder) return nullptr;
  auto* dec = new vdec_ctx();
  memcpy(dec->encoding, name, sizeof name);
  dec->kind = encoding->decoder;
  dec->open_lock = codec_open_lock();
  dec->rebuild = 1;
  dec->ops = &g_vdec_ops;
  return dec;
}

// Null is ignored; the close goes through the ops table before the context is deleted.
void codec_object_free(vdec_ctx* dec) {
  if (!dec) return;
  dec->ops->close(dec);
  delete dec;
}

// Fills info only when decode answers 1, and leaves it untouched otherwise. The planes point into
// decoder-owned memory that is valid until the next decode or close. pts_ms passes through
// unchanged.
int video_decoder_decode_frame(vdec_ctx* dec, const uint8_t* data, int len, uint32_t pts_ms,
                               VideoFrameInfo* info) {
  vdec_picture pic{};
  if (!dec || dec->ops->decode(dec, data, len, &pic) != 1) return 0;
  info->pts_ms = pts_ms;
  info->width = pic.width;
  info->height = pic.height;
  info->reserved = 0;
  info->output_mode = pic.output_mode;
  info->y = pic.data[0];
  info->y_stride = pic.linesize[0];
  info->u = pic.data[1];
  info->u_stride = pic.linesize[1];
  info->v = pic.data[2];
  info->v_stride = pic.linesize[2];
  return 1;
}
