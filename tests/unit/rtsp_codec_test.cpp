// Codec adapters against FFmpeg's own decode of clips made with the ffmpeg command:
// pictures equal plane by plane, non-4:2:0 pictures arrive as 4:2:0 with half-size
// chroma rows, audio comes out 12 dB down, and the talk encoders round-trip.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "sdk/rtsp/codec.h"
#include "tests/support/needs.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Per-test scratch directory for the generated clips, created through zrtest::TempDir under the
// zr_codec prefix.
class TempDir : public zrtest::TempDir {
public:
  TempDir() : zrtest::TempDir("zr_codec") {}
};

// Only a zero exit status counts. Tests that build clips use this to skip, not fail, where the
// ffmpeg command cannot run.
bool HaveFfmpeg() { return std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0; }

// The output path is wrapped in single quotes so the shell keeps it as one word. -y overwrites an
// existing file, and -nostdin keeps ffmpeg from reading the terminal. Returns true only on exit
// status 0.
bool MakeClip(const std::string& args, const std::string& out) {
  std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y " + args + " '" + out + "'";
  return std::system(cmd.c_str()) == 0;
}

// Demuxes the file with libavformat and returns the bytes of every stream-0 packet in file order.
// Packets of other streams are dropped. If the file cannot be opened the result is empty. If
// stream info cannot be found no packets are read, but the context is still closed.
std::vector<std::vector<uint8_t>> ReadPackets(const std::string& file) {
  std::vector<std::vector<uint8_t>> packets;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return packets;
  if (avformat_find_stream_info(fmt, nullptr) >= 0) {
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
      // The bytes are copied out because av_packet_unref releases the packet's buffer before the
      // next read.
      if (pkt->stream_index == 0) packets.emplace_back(pkt->data, pkt->data + pkt->size);
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
  }
  avformat_close_input(&fmt);
  return packets;
}

// FFmpeg's own decoder, fed packet by packet like the adapter; the last frame of each
// packet is kept.
class Reference {
public:
  // thread_count 1 rules out frame threading. Its delay would let the reference hold a picture
  // back to a later packet and fall out of step with the adapter.
  explicit Reference(AVCodecID id) {
    ctx_ = avcodec_alloc_context3(avcodec_find_decoder(id));
    ctx_->thread_count = 1;
    avcodec_open2(ctx_, avcodec_find_decoder(id), nullptr);
    frame_ = av_frame_alloc();
    tmp_ = av_frame_alloc();
  }
  ~Reference() {
    av_frame_free(&frame_);
    av_frame_free(&tmp_);
    avcodec_free_context(&ctx_);
  }
  // Sends a copy of data as one packet, then drains every frame it produced. Each new frame
  // replaces the kept one, so the result is the packet's last picture. It is nullptr when the
  // packet gave none or the send failed. The pointer is valid only until the next Decode.
  const AVFrame* Decode(const std::vector<uint8_t>& data) {
    AVPacket* pkt = av_packet_alloc();
    // av_new_packet allocates FFmpeg's input padding after the data, which decoders may read into.
    av_new_packet(pkt, static_cast<int>(data.size()));
    memcpy(pkt->data, data.data(), data.size());
    bool got = false;
    if (avcodec_send_packet(ctx_, pkt) >= 0) {
      while (avcodec_receive_frame(ctx_, tmp_) == 0) {
        av_frame_unref(frame_);
        // frame_'s old buffers are released first, then tmp_'s are moved in, leaving tmp_ blank
        // for the next receive.
        av_frame_move_ref(frame_, tmp_);
        got = true;
      }
    }
    av_packet_free(&pkt);
    return got ? frame_ : nullptr;
  }

private:
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVFrame* tmp_ = nullptr;
};

// Only the first w bytes of each stride-wide row are hashed. Two planes with different row padding
// therefore hash equal when their visible samples do.
uint64_t PlaneSum(const uint8_t* p, int stride, int w, int h) {
  uint64_t sum = 1469598103934665603ull;  // FNV-1a over the visible bytes
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) sum = (sum ^ p[static_cast<size_t>(y) * stride + x]) * 1099511628211ull;
  return sum;
}

// x and y are in the plane's own sample grid. Formats deeper than 8 bits are read as 16-bit words,
// others as bytes.
int Sample(const AVFrame* f, int plane, int x, int y) {
  const uint8_t* row = f->data[plane] + static_cast<size_t>(y) * f->linesize[plane];
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  if (d->comp[0].depth > 8) return reinterpret_cast<const uint16_t*>(row)[x];
  return row[x];
}

// One clip: the name given to video_decoder_create, the FFmpeg codec used as reference, the ffmpeg
// arguments and file name that make the clip, and whether exact comparison applies.
struct VideoCase {
  const char* name;
  const char* encoding;
  AVCodecID codec;
  const char* ffmpeg_args;
  const char* file;
  bool native_420;  // decoded as 8-bit 4:2:0 already
};

// Failure messages name the case.
void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

// Runs PicturesMatchFfmpeg once for each VideoCase of the Clips instantiation.
class VideoDecode : public ::testing::TestWithParam<VideoCase> {};

// Every packet goes both to the adapter and to the reference. Both must agree on whether it gave a
// picture, and each picture must match: hash for hash when the source is 8-bit 4:2:0, within a
// small tolerance after conversion otherwise.
TEST_P(VideoDecode, PicturesMatchFfmpeg) {
  const VideoCase& c = GetParam();
  ZR_SKIP_MISSING_IF(!HaveFfmpeg()) << "the ffmpeg command is not installed";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string clip = dir.path() + "/" + c.file;
  ASSERT_TRUE(MakeClip(c.ffmpeg_args, clip)) << c.ffmpeg_args;
  auto packets = ReadPackets(clip);
  // Twelve frames are requested, so fewer than eight packets means the clip or the demux failed
  // before any decoding.
  ASSERT_GE(packets.size(), 8u);

  vdec_ctx* dec = video_decoder_create(c.encoding);
  ASSERT_NE(dec, nullptr);
  ASSERT_EQ(dec->ops->init(dec, 0), 0);
  // A freshly opened decoder reports rebuild 1. The first picture must clear it, as checked inside
  // the loop.
  EXPECT_EQ(dec->rebuild, 1);
  Reference ref(c.codec);
  int pictures = 0;
  for (const auto& p : packets) {
    VideoFrameInfo info{};
    // A marker value the adapter must hand back untouched, just as the pts 1234 must come back as
    // pts_ms.
    info.user = 0x55AA;
    int got = video_decoder_decode_frame(dec, p.data(), static_cast<int>(p.size()), 1234, &info);
    const AVFrame* r = ref.Decode(p);
    // The same packet must yield a picture on both sides, so any picture delay in the adapter
    // fails here.
    ASSERT_EQ(got == 1, r != nullptr);
    if (!got) continue;
    ++pictures;
    EXPECT_EQ(dec->rebuild, 0);
    EXPECT_EQ(info.pts_ms, 1234u);
    EXPECT_EQ(info.user, 0x55AA);
    EXPECT_EQ(info.output_mode, 0);
    ASSERT_EQ(info.width, r->width);
    ASSERT_EQ(info.height, r->height);
    // Output is planar 4:2:0 whatever the source. Both chroma strides are exactly half the luma
    // stride and wide enough for the rounded-up chroma width, for example 88 for the 175-wide
    // clip.
    ASSERT_EQ(info.u_stride * 2, info.y_stride);
    ASSERT_EQ(info.v_stride, info.u_stride);
    ASSERT_GE(info.u_stride, (info.width + 1) / 2);
    // Rounding up keeps a chroma sample for a lone last column or row: 175x99 gives 88x50.
    int w = info.width, h = info.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(r->format));
    if (c.native_420) {
      ASSERT_EQ(d->log2_chroma_w, 1);
      ASSERT_EQ(d->log2_chroma_h, 1);
      EXPECT_EQ(PlaneSum(info.y, info.y_stride, w, h), PlaneSum(r->data[0], r->linesize[0], w, h));
      EXPECT_EQ(PlaneSum(info.u, info.u_stride, cw, ch), PlaneSum(r->data[1], r->linesize[1], cw, ch));
      EXPECT_EQ(PlaneSum(info.v, info.v_stride, cw, ch), PlaneSum(r->data[2], r->linesize[2], cw, ch));
      continue;
    }
    // Converted: luma as decoded (scaled to 8 bits), chroma averaged down to 4:2:0.
    int shift = d->comp[0].depth - 8;
    int worst_luma = 0, worst_chroma = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        worst_luma = std::max(worst_luma, std::abs(info.y[y * info.y_stride + x] - (Sample(r, 0, x, y) >> shift)));
    // Source chroma subsampling as log2 factors: 4:2:2 has 1 horizontally and 0 vertically, 4:4:4
    // has 0 and 0.
    int sx = d->log2_chroma_w, sy = d->log2_chroma_h;
    for (int plane = 1; plane <= 2; ++plane) {
      const uint8_t* out = plane == 1 ? info.u : info.v;
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
          // The source chroma samples that cover this 4:2:0 sample.
          int sum = 0, n = 0;
          // The window is clipped by w and h. At an odd edge n drops to 1 or 2: for x = 87 of a
          // 175-wide picture only xx = 174 remains.
          for (int yy = 2 * y; yy < std::min(2 * y + 2, h); ++yy)
            for (int xx = 2 * x; xx < std::min(2 * x + 2, w); ++xx) {
              // Luma-grid positions are mapped into the source chroma grid. For 4:2:2 both columns
              // land on one source sample while the two rows stay distinct.
              sum += Sample(r, plane, xx >> sx, yy >> sy) >> shift;
              ++n;
            }
          // (sum + n / 2) / n rounds halves up: a sum of 5 over 2 samples gives 3.
          worst_chroma = std::max(worst_chroma, std::abs(out[y * info.u_stride + x] - (sum + n / 2) / n));
        }
    }
    // Luma must be exact for 8-bit sources. A difference of 1 is allowed once a shift was applied.
    EXPECT_LE(worst_luma, shift ? 1 : 0);
    EXPECT_LE(worst_chroma, 1);
  }
  // Up to two packets may give no picture, as long as the reference gives none for them too.
  EXPECT_GE(pictures, static_cast<int>(packets.size()) - 2);
  codec_object_free(dec);
}


// Each clip takes one path through the adapter: native 4:2:0 for every codec, then conversion from
// 4:2:2, 10-bit 4:2:0 and 4:4:4. The odd 175x99 size exercises the edge averaging. -bf 0 keeps
// B-frames out so each packet can give its picture at once. The lambda names each instance after
// its case.
INSTANTIATE_TEST_SUITE_P(
    Clips, VideoDecode,
    ::testing::Values(
        VideoCase{"h264_420", "H264", AV_CODEC_ID_H264,
                  "-f lavfi -i testsrc2=size=176x144:rate=10 -frames:v 12 -c:v libx264 -bf 0 -pix_fmt yuv420p -f h264",
                  "a.h264", true},
        VideoCase{"h264_422", "h264", AV_CODEC_ID_H264,
                  "-f lavfi -i testsrc2=size=176x144:rate=10 -frames:v 12 -c:v libx264 -bf 0 -pix_fmt yuv422p -f h264",
                  "b.h264", false},
        VideoCase{"h264_420_10bit", "H264", AV_CODEC_ID_H264,
                  "-f lavfi -i testsrc2=size=176x144:rate=10 -frames:v 12 -c:v libx264 -bf 0 -pix_fmt yuv420p10le -f h264",
                  "c.h264", false},
        VideoCase{"mpeg4", "MP4V-ES", AV_CODEC_ID_MPEG4,
                  "-f lavfi -i testsrc2=size=176x144:rate=10 -frames:v 12 -c:v mpeg4 -bf 0 -f m4v",
                  "d.m4v", true},
        VideoCase{"mjpeg_420", "JPEG", AV_CODEC_ID_MJPEG,
                  "-f lavfi -i testsrc2=size=176x144:rate=10 -frames:v 12 -c:v mjpeg -pix_fmt yuvj420p -f mjpeg",
                  "e.mjpeg", true},
        VideoCase{"mjpeg_422_odd_size", "jpeg", AV_CODEC_ID_MJPEG,
                  "-f lavfi -i testsrc2=size=175x99:rate=10 -frames:v 12 -c:v mjpeg -pix_fmt yuvj422p -f mjpeg",
                  "f.mjpeg", false},
        VideoCase{"mjpeg_444", "JPEG", AV_CODEC_ID_MJPEG,
                  "-f lavfi -i testsrc2=size=176x144:rate=10 -frames:v 12 -c:v mjpeg -pix_fmt yuvj444p -f mjpeg",
                  "g.mjpeg", false}),
    [](const ::testing::TestParamInfo<VideoCase>& i) { return std::string(i.param.name); });

// Lookup ignores case, and H264-SVC maps to the H264 kind. JPEG2000, MP4V without -ES, H265 and a
// long JPEG-prefixed name give no decoder.
TEST(VideoDecoderCreate, ChosenByEncodingName) {
  struct {
    const char* name;
    int kind;  // 0: no decoder
  } cases[] = {{"H264", vdec_kind_h264}, {"h264", vdec_kind_h264}, {"H264-SVC", vdec_kind_h264},
               {"MP4V-ES", vdec_kind_mp4v}, {"mp4v-es", vdec_kind_mp4v}, {"JPEG", vdec_kind_jpeg},
               {"jpeg", vdec_kind_jpeg}, {"JPEG2000", 0}, {"H265", 0}, {"MP4V", 0}, {"", 0},
               {"JPEGAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vdec_ctx* dec = video_decoder_create(c.name);
    if (!c.kind) {
      EXPECT_EQ(dec, nullptr);
      continue;
    }
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(dec->kind, c.kind);
    // Every decoder shares the process-wide lock from codec_open_lock, which the CodecOpenLock
    // test shows its open waits on.
    EXPECT_EQ(dec->open_lock, codec_open_lock());
    codec_object_free(dec);
  }
  // A null name gives no decoder, and freeing null must be harmless.
  EXPECT_EQ(video_decoder_create(nullptr), nullptr);
  codec_object_free(nullptr);
}

// Before init a decode gives no picture. After init, pseudo-random slices must not break the
// decoder, and empty or null input gives no picture. parse must not return a negative value on
// junk.
TEST(VideoDecoder, GarbageAndUnopenedInputGiveNoPicture) {
  std::vector<uint8_t> junk(5000);
  uint32_t x = 12345;
  // A fixed-seed linear congruential generator, so the junk is the same on every run.
  for (auto& b : junk) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  for (const char* name : {"H264", "MP4V-ES", "JPEG"}) {
    SCOPED_TRACE(name);
    vdec_ctx* dec = video_decoder_create(name);
    ASSERT_NE(dec, nullptr);
    vdec_picture pic{};
    EXPECT_EQ(dec->ops->decode(dec, junk.data(), 100, &pic), 0);  // not opened yet
    ASSERT_EQ(dec->ops->init(dec, 0), 0);
    // Results are not checked: any outcome for junk is accepted as long as later calls still
    // behave.
    for (int i = 0; i < 10; ++i) dec->ops->decode(dec, junk.data() + i * 400, 400, &pic);
    EXPECT_EQ(dec->ops->decode(dec, junk.data(), 0, &pic), 0);
    EXPECT_EQ(dec->ops->decode(dec, nullptr, 10, &pic), 0);
    uint8_t* out = nullptr;
    int out_len = 0;
    EXPECT_GE(dec->ops->parse(dec, junk.data(), 1000, &out, &out_len), 0);
    codec_object_free(dec);
  }
}

// ---- audio ----------------------------------------------------------------

struct AudioCase {
  const char* name;
  const char* encoding;
  AVCodecID codec;
  // Also passed to open and used to build the expected bit rate of 8000 times bits.
  int bits;           // bits per coded sample as the SDP gives them
  const char* args;   // ffmpeg encoder arguments
  // 320 samples at one byte each for the two laws, and at 4 and 2 bits each for G.726: 160 and 80
  // bytes.
  int encoded_bytes;  // per 320-sample talk frame
  // Minimum signal-to-noise ratio in dB, measured against the input scaled to a quarter.
  double min_snr_db;  // of the talk round trip
};

// Failure messages name the case.
void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }

class AudioCodec : public ::testing::TestWithParam<AudioCase> {};

// A 440 Hz tone at 8000 Hz, the same frequency and rate as the lavfi sine source used for the
// clips.
std::vector<int16_t> Sine(int samples) {
  std::vector<int16_t> pcm(samples);
  for (int i = 0; i < samples; ++i)
    pcm[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440.0 * i / 8000.0));
  return pcm;
}

// Every decoded sample must equal FFmpeg's decode shifted right by 2, a quarter of the amplitude,
// which is the 12 dB of the name (20 log10 4 is about 12.04).
TEST_P(AudioCodec, DecodesFfmpegClipTwelveDecibelsDown) {
  const AudioCase& c = GetParam();
  ZR_SKIP_MISSING_IF(!HaveFfmpeg()) << "the ffmpeg command is not installed";
  TempDir dir;
  std::string clip = dir.path() + "/a.wav";
  // One second of mono at 8000 Hz written as WAV with the case's codec, so stream 0 holds the
  // coded payload.
  ASSERT_TRUE(MakeClip(std::string("-f lavfi -i sine=f=440:r=8000 -t 1 -ac 1 ") + c.args, clip));
  auto packets = ReadPackets(clip);
  ASSERT_FALSE(packets.empty());

  adec_ctx* dec = audio_decoder_create(c.encoding);
  ASSERT_NE(dec, nullptr);
  // The reference gets the same rate, bits and channel count as the adapter.
  ASSERT_EQ(dec->dec_ops->open(dec, 8000, c.bits, 1, 0), 0);
  AVCodecContext* ref = avcodec_alloc_context3(avcodec_find_decoder(c.codec));
  ref->sample_rate = 8000;
  ref->bits_per_coded_sample = c.bits;
  av_channel_layout_default(&ref->ch_layout, 1);
  ASSERT_EQ(avcodec_open2(ref, avcodec_find_decoder(c.codec), nullptr), 0);
  AVFrame* rf = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  size_t total = 0;
  for (const auto& p : packets) {
    // Feed in RTP-sized payloads.
    for (size_t off = 0; off < p.size(); off += 160) {
      int n = static_cast<int>(std::min<size_t>(160, p.size() - off));
      AudioFrameInfo info{};
      info.user = 77;
      ASSERT_EQ(audio_decoder_decode_frame(dec, p.data() + off, n, &info), 1);
      av_new_packet(pkt, n);
      memcpy(pkt->data, p.data() + off, n);
      ASSERT_EQ(avcodec_send_packet(ref, pkt), 0);
      av_packet_unref(pkt);
      ASSERT_EQ(avcodec_receive_frame(ref, rf), 0);
      EXPECT_EQ(info.user, 77);
      EXPECT_EQ(info.sample_rate, 8000);
      EXPECT_EQ(info.bits_per_sample, 16);
      EXPECT_EQ(info.channels, 1);
      EXPECT_EQ(info.audio_mode, 0);
      ASSERT_EQ(info.bytes, rf->nb_samples * 2);
      auto* want = reinterpret_cast<const int16_t*>(rf->data[0]);
      auto* got = reinterpret_cast<const int16_t*>(info.pcm);
      // An exact match after the shift: a reference 1000 must come back as 250.
      for (int i = 0; i < rf->nb_samples; ++i) ASSERT_EQ(got[i], want[i] >> 2) << i;
      total += info.bytes;
    }
  }
  // One second at 8000 Hz is 16000 bytes of 16-bit PCM. The bound leaves room for a short tail.
  EXPECT_GE(total, 15000u);
  av_packet_free(&pkt);
  av_frame_free(&rf);
  avcodec_free_context(&ref);
  audio_codec_free(dec);
}

// Each 320-sample frame is encoded, decoded again and compared with a quarter of the input,
// because the decoder delivers 12 dB down.
TEST_P(AudioCodec, TalkEncoderRoundTrip) {
  const AudioCase& c = GetParam();
  aenc_ctx* enc = audio_encoder_create(c.encoding);
  adec_ctx* dec = audio_decoder_create(c.encoding);
  ASSERT_NE(enc, nullptr);
  ASSERT_NE(dec, nullptr);
  ASSERT_EQ(enc->enc_ops->open(enc, 8000, c.bits, 1, 0), 0);
  ASSERT_EQ(dec->dec_ops->open(dec, 8000, c.bits, 1, 0), 0);
  // 640 bytes is 320 samples of 16-bit PCM.
  EXPECT_EQ(enc->frame_bytes, 640);
  EXPECT_EQ(enc->bit_rate, 8000 * c.bits);
  auto pcm = Sine(320 * 25);
  aenc_output out{};
  // Inputs one byte short or long of frame_bytes are refused with 0.
  EXPECT_EQ(enc->enc_ops->encode(enc, reinterpret_cast<const uint8_t*>(pcm.data()), 639, &out), 0);
  EXPECT_EQ(enc->enc_ops->encode(enc, reinterpret_cast<const uint8_t*>(pcm.data()), 641, &out), 0);
  double signal = 0, noise = 0;
  for (int f = 0; f < 25; ++f) {
    const auto* frame = reinterpret_cast<const uint8_t*>(pcm.data() + f * 320);
    ASSERT_EQ(enc->enc_ops->encode(enc, frame, 640, &out), 1);
    EXPECT_EQ(out.bytes, c.encoded_bytes);
    EXPECT_EQ(out.sample_rate, 8000);
    EXPECT_EQ(out.bit_rate, 8000 * c.bits);
    EXPECT_EQ(out.channels, 1);
    adec_output back{};
    ASSERT_EQ(dec->dec_ops->decode(dec, out.data, out.bytes, &back), 1);
    ASSERT_EQ(back.bytes, 640);
    auto* s = reinterpret_cast<const int16_t*>(back.pcm);
    // The first two frames count toward neither signal nor noise.
    if (f < 2) continue;  // let the ADPCM predictors settle
    for (int i = 0; i < 320; ++i) {
      double want = pcm[f * 320 + i] / 4.0;
      signal += want * want;
      noise += (s[i] - want) * (s[i] - want);
    }
  }
  // The noise is floored at 1 so an exact round trip does not divide by zero. A signal 1000 times
  // the noise gives 30 dB, the threshold of the two laws.
  EXPECT_GT(10 * std::log10(signal / std::max(noise, 1.0)), c.min_snr_db);
  audio_codec_free(enc);
  audio_codec_free(dec);
}

// "pcma" in lower case exercises case-insensitive lookup. The G.726 thresholds are lower, as fewer
// bits per sample leave more noise.
INSTANTIATE_TEST_SUITE_P(
    Codecs, AudioCodec,
    ::testing::Values(AudioCase{"mulaw", "PCMU", AV_CODEC_ID_PCM_MULAW, 1, "-c:a pcm_mulaw", 320, 30},
                      AudioCase{"alaw", "pcma", AV_CODEC_ID_PCM_ALAW, 1, "-c:a pcm_alaw", 320, 30},
                      AudioCase{"g726_32", "G726-32", AV_CODEC_ID_ADPCM_G726, 4, "-c:a g726 -b:a 32k", 160, 15},
                      AudioCase{"g726_16", "G726-16", AV_CODEC_ID_ADPCM_G726, 2, "-c:a g726 -b:a 16k", 80, 5}),
    [](const ::testing::TestParamInfo<AudioCase>& i) { return std::string(i.param.name); });

TEST(AudioDecoder, FullScaleMulawIsDeliveredTwelveDecibelsDown) {
  adec_ctx* dec = audio_decoder_create("PCMU");
  ASSERT_NE(dec, nullptr);
  ASSERT_EQ(dec->dec_ops->open(dec, 0, 0, 0, 0), 0);  // zeros: 8000 Hz, 8 bits, mono
  EXPECT_EQ(dec->sample_rate, 8000);
  EXPECT_EQ(dec->bits_per_sample, 8);
  EXPECT_EQ(dec->channels, 1);
  uint8_t payload[2] = {0x80, 0x00};  // +32124 and -32124
  adec_output out{};
  ASSERT_EQ(dec->dec_ops->decode(dec, payload, 2, &out), 1);
  auto* s = reinterpret_cast<const int16_t*>(out.pcm);
  // A quarter of 32124 is 8031.
  EXPECT_EQ(s[0], 8031);
  EXPECT_EQ(s[1], -8031);
  audio_codec_free(dec);
}

// 1400 bytes of A-law would decode to 2800 bytes of PCM. The output is cut to
// audio_frame_max_bytes, and a zero-length payload gives no frame.
TEST(AudioDecoder, LongPayloadIsCutForThePlayer) {
  adec_ctx* dec = audio_decoder_create("PCMA");
  ASSERT_EQ(dec->dec_ops->open(dec, 8000, 1, 1, 0), 0);
  std::vector<uint8_t> payload(1400, 0xD5);
  AudioFrameInfo info{};
  ASSERT_EQ(audio_decoder_decode_frame(dec, payload.data(), 1400, &info), 1);
  EXPECT_EQ(info.bytes, audio_frame_max_bytes);
  EXPECT_EQ(audio_decoder_decode_frame(dec, payload.data(), 0, &info), 0);
  audio_codec_free(dec);
}

// Encoder and decoder are chosen by the same names. Only the 16 and 32 kbit G.726 variants exist,
// so G726-24 and G726-40 give neither.
TEST(AudioCodecCreate, ChosenByEncodingName) {
  struct {
    const char* name;
    int codec;  // -1: none
  } cases[] = {{"PCMU", acodec_pcmu}, {"pcma", acodec_pcma}, {"G726-16", acodec_g726_16},
               {"g726-32", acodec_g726_32}, {"G726-24", -1}, {"G726-40", -1}, {"L16", -1},
               {"MPEG4-GENERIC", -1}, {"", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    adec_ctx* dec = audio_decoder_create(c.name);
    aenc_ctx* enc = audio_encoder_create(c.name);
    if (c.codec < 0) {
      EXPECT_EQ(dec, nullptr);
      EXPECT_EQ(enc, nullptr);
      continue;
    }
    ASSERT_NE(dec, nullptr);
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(dec->codec, c.codec);
    EXPECT_EQ(enc->codec, c.codec);
    EXPECT_NE(dec->dec_ops, nullptr);
    EXPECT_NE(enc->enc_ops, nullptr);
    audio_codec_free(dec);
    audio_codec_free(enc);
  }
  // An unopened encoder takes nothing.
  aenc_ctx* enc = audio_encoder_create("PCMU");
  uint8_t pcm[640] = {};
  aenc_output out{};
  EXPECT_EQ(enc->enc_ops->encode(enc, pcm, 640, &out), 0);
  audio_codec_free(enc);
  audio_codec_free(nullptr);
}

// While this thread holds the lock, another thread's video init and audio open must block.
// avcodec_register_once runs before the lock is taken.
TEST(CodecOpenLock, OpensWaitForTheProcessWideLock) {
  avcodec_register_once();
  std::unique_lock<std::mutex> held(*codec_open_lock());
  auto opened = std::async(std::launch::async, [] {
    vdec_ctx* dec = video_decoder_create("H264");
    int rc = dec->ops->init(dec, 0);
    adec_ctx* adec = audio_decoder_create("PCMU");
    rc |= adec->dec_ops->open(adec, 8000, 1, 1, 0);
    codec_object_free(dec);
    audio_codec_free(adec);
    return rc;
  });
  // A timeout shows the task had not finished 200 ms after the lock was taken.
  EXPECT_EQ(opened.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  held.unlock();
  // The 10 s bound turns a deadlock into a failure instead of a hang.
  ASSERT_EQ(opened.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(opened.get(), 0);
}

// Once the codecs are registered, FFmpeg's log lines (a decoder's complaints
// included) go to the trace, a line given in pieces as one, and never to
// standard error.
TEST(CodecLog, FfmpegLinesGoToTheTraceNotStandardError) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  avcodec_register_once();
  zrtest::TraceCapture trace;
  zrtest::StderrCapture err(dir.File("stderr"));
  ASSERT_TRUE(err.ok());
  // No newline ends this call, so the trace must join it with the next call into one line.
  av_log(nullptr, AV_LOG_ERROR, "codec log %s", "first half,");
  av_log(nullptr, AV_LOG_ERROR, " second half\n");
  av_log(nullptr, AV_LOG_DEBUG, "below the log level\n");
  vdec_ctx* dec = video_decoder_create("MP4V-ES");
  ASSERT_EQ(dec->ops->init(dec, 0), 0);
  std::vector<uint8_t> garbage(4000);
  // A fixed byte pattern, so the decoder's complaints are the same on every run.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 7919u >> 3);
  garbage[0] = 0, garbage[1] = 0, garbage[2] = 1, garbage[3] = 0xb6;  // a picture with no header before it
  vdec_picture picture{};
  // Repeated decodes of the bad picture should provoke decoder log lines, which must go to the
  // trace and leave standard error empty.
  for (int i = 0; i < 5; ++i) dec->ops->decode(dec, garbage.data(), static_cast<int>(garbage.size()), &picture);
  codec_object_free(dec);
  // Whatever Restore returns as written to standard error during the capture must be empty.
  EXPECT_EQ(err.Restore(), "");
  EXPECT_TRUE(trace.Has("codec log first half, second half"));
  // The debug line is below the log level and must not reach the trace.
  for (const std::string& line : trace.lines()) EXPECT_EQ(line.find("below the log level"), std::string::npos);
}

}  // namespace
