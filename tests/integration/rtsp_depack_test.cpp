// Depacketizers on RTP made from real clips: ffmpeg encodes H.264, MPEG-4
// Part 2, MJPEG (4:2:0 and 4:2:2) and G.711 / G.726 audio; the test packetizes
// them, interleaves them as an RTSP server would and feeds the bytes in odd
// chunks. Every frame must come out whole and decode to the pictures libavcodec
// decodes from the clip; broken streams must recover at the next key frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "sdk/rtsp/rtsp_media.h"
#include "sdk/rtsp/sdp.h"
#include "tests/support/rtp_packetize.h"
#include "tests/support/needs.h"

using zrtest::Bytes;
using zrtest::RtpPayload;

namespace {

constexpr uint8_t kVideoPt = 96;
constexpr uint8_t kVideoChannel = 0, kAudioChannel = 2;

std::string temp_dir;

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

struct ClipFrame {
  Bytes data;
  bool key;
};

// The clip's frames as libavformat splits them.
std::vector<ClipFrame> ReadClip(const std::string& path) {
  std::vector<ClipFrame> frames;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return frames;
  avformat_find_stream_info(format, nullptr);
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format, packet) >= 0) {
    frames.push_back({Bytes(packet->data, packet->data + packet->size), (packet->flags & AV_PKT_FLAG_KEY) != 0});
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return frames;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Plane checksums of every picture libavcodec decodes from `frames`.
std::vector<uint64_t> DecodeChecksums(AVCodecID id, const std::vector<Bytes>& frames) {
  std::vector<uint64_t> sums;
  const AVCodec* codec = avcodec_find_decoder(id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx || avcodec_open2(ctx, codec, nullptr) < 0) return sums;
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, picture) == 0) {
      const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format));
      uint64_t h = 1469598103934665603ull;
      for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? AV_CEIL_RSHIFT(picture->width, desc->log2_chroma_w) : picture->width;
        const int rows = plane ? AV_CEIL_RSHIFT(picture->height, desc->log2_chroma_h) : picture->height;
        for (int y = 0; y < rows; ++y) {
          const uint8_t* row = picture->data[plane] + static_cast<ptrdiff_t>(y) * picture->linesize[plane];
          for (int x = 0; x < w; ++x) h = (h ^ row[x]) * 1099511628211ull;
        }
      }
      sums.push_back(h);
    }
  };
  for (const Bytes& frame : frames) {
    Bytes padded = frame;
    padded.resize(frame.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet->data = padded.data();
    packet->size = static_cast<int>(frame.size());
    if (avcodec_send_packet(ctx, packet) == 0) drain();
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return sums;
}

// One frame's RTP packets on the wire, with their interleaved framing.
struct WirePacket {
  Bytes bytes;
  size_t frame;
};

std::vector<WirePacket> ToWire(const std::vector<std::vector<RtpPayload>>& frames, uint32_t ts_step) {
  std::vector<WirePacket> wire;
  uint16_t seq = 1000;
  uint32_t ts = 123456789u;
  for (size_t f = 0; f < frames.size(); ++f, ts += ts_step) {
    for (const RtpPayload& p : frames[f]) {
      Bytes framed;
      zrtest::Interleave(framed, kVideoChannel, zrtest::RtpPacket(kVideoPt, seq++, ts, p.marker, p.bytes));
      wire.push_back({std::move(framed), f});
    }
  }
  return wire;
}

// A media session fed like the receive thread does, drained like the player.
class Receiver {
 public:
  Receiver(const char* encoding, const std::string& config = "") {
    memset(&medium_, 0, sizeof medium_);
    snprintf(medium_.config, sizeof medium_.config, "%s", config.c_str());
    media_ = rtsp_media_ops_create(0);
    rtsp_track* video = &media_->tracks[0];
    snprintf(video->encoding, sizeof video->encoding, "%s", encoding);
    video->payload_type = kVideoPt;
    video->video_medium = &medium_;
    media_->video_track = video;
    media_->ops->init(media_, rtsp_media_video_ring_size);
  }
  ~Receiver() { rtsp_media_free(media_); }
  rtsp_media* media() { return media_; }

  // Feeds `stream` in chunks of odd, varying sizes, taking frames out between reads.
  void Feed(const Bytes& stream) {
    static const size_t sizes[] = {1, 3, 2048, 7, 1500, 2, 999, 4, 333, 2047};
    size_t pos = 0;
    for (size_t i = 0; pos < stream.size(); ++i) {
      const size_t n = std::min(sizes[i % 10], stream.size() - pos);
      media_->ops->input(media_, stream.data() + pos, static_cast<int>(n), &run_);
      pos += n;
      Drain(false);
    }
    Drain(true);
  }
  void Drain(bool all) {
    if (all) media_->released.store(1);
    uint8_t* data = nullptr;
    uint32_t pts = 0;
    int len;
    while ((len = media_->ops->get_video(media_, &pts, &data)) >= 0) {
      frames.emplace_back(data, data + len);
      media_->ops->pop_video(media_);
    }
    while ((len = media_->ops->get_audio(media_, &pts, &data)) >= 0) {
      audio.emplace_back(data, data + len);
      audio_times.push_back(pts);
      media_->ops->pop_audio(media_);
    }
  }

  std::vector<Bytes> frames;
  std::vector<Bytes> audio;
  std::vector<uint32_t> audio_times;

 private:
  sdp_media medium_;
  rtsp_media* media_;
  std::atomic<int> run_{1};
};

Bytes Join(const std::vector<WirePacket>& wire) {
  Bytes out;
  for (const WirePacket& p : wire) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
  return out;
}

std::string Hex(const Bytes& bytes) {
  std::string out;
  char digits[3];
  for (uint8_t b : bytes) {
    snprintf(digits, sizeof digits, "%02X", b);
    out += digits;
  }
  return out;
}

// A video clip ready to send: what each frame must come out as, and its packets.
struct VideoCase {
  const char* name;
  const char* encoding;
  AVCodecID codec;
  std::string config;
  std::vector<Bytes> expected;     // the frames as the depacketizer must rebuild them
  std::vector<Bytes> reference;    // the clip's frames as libavcodec reads them
  std::vector<bool> key;
  std::vector<std::vector<RtpPayload>> packets;
};

class RtspDepack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/zr_depack_XXXXXX";
    av_log_set_level(AV_LOG_QUIET);
    if (!mkdtemp(pattern)) return;
    temp_dir = pattern;
    const std::string src = "ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=320x240:rate=25 -t 2 ";
    const std::string tone = "ffmpeg -nostdin -y -v error -f lavfi -i sine=frequency=440:sample_rate=8000 -t 1 -ac 1 ";
    ok_ = Shell(src + "-c:v libx264 -preset ultrafast -g 12 -bf 0 -pix_fmt yuv420p " + temp_dir + "/clip.h264") &&
          Shell(src + "-c:v mpeg4 -g 12 -q:v 4 -f m4v " + temp_dir + "/clip.m4v") &&
          Shell(src + "-c:v mjpeg -huffman default -pix_fmt yuvj420p -q:v 5 " + temp_dir + "/clip420.avi") &&
          Shell(src + "-f image2 " + temp_dir + "/f%03d.ppm") &&
          Shell(tone + "-f mulaw " + temp_dir + "/tone.ulaw") && Shell(tone + "-f alaw " + temp_dir + "/tone.alaw") &&
          Shell(tone + "-c:a g726 -b:a 32k -f g726 " + temp_dir + "/tone.g726");
  }
  // RFC 2435 type 0 is 4:2:2 with 2x1 luma sampling; ffmpeg writes its 4:2:2
  // JPEGs as 2x2 / 1x2, so these pictures are made by cjpeg from ffmpeg's frames.
  static bool MakeJpeg422() {
    for (int i = 1; i <= 50; ++i) {
      char name[64];
      snprintf(name, sizeof name, "/f%03d", i);
      const std::string base = temp_dir + name;
      if (!Shell("cjpeg -sample 2x1 -quality 85 -baseline -outfile " + base + ".jpg " + base + ".ppm")) return false;
    }
    return true;
  }
  static void TearDownTestSuite() {
    if (!temp_dir.empty()) Shell("rm -rf " + temp_dir);
  }
  void SetUp() override {
    ZR_SKIP_MISSING_IF(!ok_) << "ffmpeg could not make the clips";
  }

  static VideoCase H264() {
    VideoCase c{"H.264", "H264", AV_CODEC_ID_H264, "", {}, {}, {}, {}};
    for (const ClipFrame& f : ReadClip(temp_dir + "/clip.h264")) {
      auto nals = zrtest::SplitAnnexB(f.data.data(), f.data.size());
      c.expected.push_back(zrtest::AnnexB4(nals));
      c.reference.push_back(f.data);
      c.key.push_back(f.key);
      c.packets.push_back(zrtest::PacketizeH264(nals));
    }
    return c;
  }
  static VideoCase Mp4v() {
    VideoCase c{"MPEG-4", "MP4V-ES", AV_CODEC_ID_MPEG4, "", {}, {}, {}, {}};
    // The headers before the first VOP go into the SDP's config; libavformat
    // may hand them on separately, so they are taken from the file.
    const Bytes file = ReadFile(temp_dir + "/clip.m4v");
    static const uint8_t vop[] = {0, 0, 1, 0xb6};
    const Bytes headers(file.begin(), std::search(file.begin(), file.end(), vop, vop + 4));
    c.config = Hex(headers);
    for (const ClipFrame& f : ReadClip(temp_dir + "/clip.m4v")) {
      Bytes whole = f.data;
      if (c.expected.empty() && !std::equal(headers.begin(), headers.end(), whole.begin(), whole.end()))
        whole.insert(whole.begin(), headers.begin(), headers.end());
      Bytes payload = whole;
      if (c.expected.empty()) payload.erase(payload.begin(), payload.begin() + static_cast<long>(headers.size()));
      c.expected.push_back(whole);
      c.reference.push_back(whole);
      c.key.push_back(f.key);
      c.packets.push_back(zrtest::PacketizeMp4v(payload));
    }
    return c;
  }
  static VideoCase Jpeg(const char* file) {
    VideoCase c{file, "JPEG", AV_CODEC_ID_MJPEG, "", {}, {}, {}, {}};
    std::vector<ClipFrame> frames;
    if (std::string(file) == "4:2:2") {
      for (int i = 1; i <= 50; ++i) {
        char name[64];
        snprintf(name, sizeof name, "/f%03d.jpg", i);
        frames.push_back({ReadFile(temp_dir + name), true});
      }
    } else {
      frames = ReadClip(temp_dir + "/" + file);
    }
    for (const ClipFrame& f : frames) {
      c.reference.push_back(f.data);
      c.key.push_back(true);
      c.packets.push_back(zrtest::PacketizeJpeg(f.data));
    }
    return c;
  }

  static bool ok_;
};
bool RtspDepack::ok_ = false;

// The decoder needs the end-of-image marker that RTP/JPEG frames lack.
std::vector<Bytes> ForDecoding(const VideoCase& c, std::vector<Bytes> frames) {
  if (c.codec == AV_CODEC_ID_MJPEG)
    for (Bytes& f : frames) f.insert(f.end(), {0xff, 0xd9});
  return frames;
}

TEST_F(RtspDepack, EveryFrameComesOutWholeAndDecodesAlike) {
  std::vector<VideoCase> clips{H264(), Mp4v(), Jpeg("clip420.avi")};
  if (MakeJpeg422()) {
    clips.push_back(Jpeg("4:2:2"));
  } else {
    ADD_FAILURE() << "cjpeg (libjpeg-turbo-progs) could not make the 4:2:2 JPEG pictures";
  }
  for (const VideoCase& c : clips) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.packets.size(), 40u);
    for (const auto& p : c.packets) ASSERT_FALSE(p.empty()) << "clip of a form the test cannot send";
    // Video packets with audio and RTCP between them, as a camera sends.
    Bytes stream;
    auto wire = ToWire(c.packets, 3600);
    for (size_t i = 0; i < wire.size(); ++i) {
      stream.insert(stream.end(), wire[i].bytes.begin(), wire[i].bytes.end());
      if (i % 5 == 0) zrtest::Interleave(stream, kAudioChannel, zrtest::RtpPacket(0, 1, 160, false, Bytes(160, 0xff)));
      if (i % 17 == 0) zrtest::Interleave(stream, 1, {0x80, 200, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0});
    }
    Receiver rx(c.encoding, c.config);
    rx.Feed(stream);
    ASSERT_EQ(c.packets.size(), rx.frames.size());
    if (!c.expected.empty()) {
      for (size_t i = 0; i < rx.frames.size(); ++i) ASSERT_EQ(c.expected[i], rx.frames[i]) << "frame " << i;
    }
    const auto want = DecodeChecksums(c.codec, c.reference);
    const auto got = DecodeChecksums(c.codec, ForDecoding(c, rx.frames));
    ASSERT_EQ(c.packets.size(), want.size());
    EXPECT_EQ(want, got);
  }
}

TEST_F(RtspDepack, AudioPayloadsArriveWholeWithTheirTimes) {
  struct AudioCase {
    const char* file;
    uint8_t payload_type;
    size_t bytes_per_20ms;
  };
  for (const AudioCase& a : {AudioCase{"tone.ulaw", 0, 160}, AudioCase{"tone.alaw", 8, 160},
                             AudioCase{"tone.g726", 97, 80}}) {
    SCOPED_TRACE(a.file);
    const Bytes pcm = ReadFile(temp_dir + "/" + a.file);
    ASSERT_GT(pcm.size(), a.bytes_per_20ms * 10);
    Receiver rx("H264");
    rtsp_track* audio = &rx.media()->tracks[1];
    audio->payload_type = a.payload_type;
    audio->enabled.store(1);
    rx.media()->audio_track = audio;
    Bytes stream;
    uint32_t ts = 8000;
    for (size_t pos = 0; pos < pcm.size(); pos += a.bytes_per_20ms, ts += 160) {
      const size_t n = std::min(a.bytes_per_20ms, pcm.size() - pos);
      // Every other packet carries CSRCs and padding: the payload is still exact.
      auto packet = zrtest::RtpPacket(a.payload_type, 1, ts, false,
                                      Bytes(pcm.begin() + static_cast<long>(pos), pcm.begin() + static_cast<long>(pos + n)),
                                      (ts / 160) % 2 ? 2 : 0, -1, (ts / 160) % 2 ? 3 : 0);
      zrtest::Interleave(stream, kAudioChannel, packet);
    }
    rx.Feed(stream);
    Bytes joined;
    for (const Bytes& p : rx.audio) joined.insert(joined.end(), p.begin(), p.end());
    EXPECT_EQ(pcm, joined);
    for (size_t i = 0; i < rx.audio_times.size(); ++i) ASSERT_EQ(1000u + 20u * i, rx.audio_times[i]);
  }
}

// Damage done to the packets of one frame.
enum class Damage { loss, reorder, no_marker, truncated, garbage, overlong_header };

TEST_F(RtspDepack, BrokenStreamsRecoverAtTheNextKeyFrame) {
  struct Case {
    const char* name;
    Damage damage;
  };
  const Case cases[] = {
      {"a lost packet", Damage::loss},
      {"two packets swapped", Damage::reorder},
      {"a missing marker bit", Damage::no_marker},
      {"a truncated RTP packet", Damage::truncated},
      {"garbage between packets", Damage::garbage},
      {"an interleaved header longer than its packet", Damage::overlong_header},
  };
  for (const VideoCase& clip : {H264(), Mp4v(), Jpeg("clip420.avi")}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(clip.name) + ": " + c.name);
      const size_t damaged = 14;  // a frame after the first key frame, before the next
      auto wire = ToWire(clip.packets, 3600);
      size_t first = 0;
      while (wire[first].frame != damaged) ++first;
      size_t last = first;
      while (last + 1 < wire.size() && wire[last + 1].frame == damaged) ++last;
      // The stream is whole again from the first key frame that starts after
      // the bytes the damage can take with it.
      std::vector<size_t> frame_start(clip.packets.size(), 0);
      size_t at = 0;
      for (const WirePacket& p : wire) {
        if (&p == &wire[0] || (&p)[-1].frame != p.frame) frame_start[p.frame] = at;
        at += p.bytes.size();
      }
      size_t damage_end = frame_start[damaged + 1];
      if (c.damage == Damage::overlong_header) damage_end = frame_start[damaged] + 4 + 0x7f00 + wire[first].bytes[3];
      size_t next_key = damaged + 1;
      while (next_key < clip.key.size() && (!clip.key[next_key] || frame_start[next_key] < damage_end)) ++next_key;
      ASSERT_LT(next_key + 5, clip.key.size());
      std::mt19937 random(7);
      switch (c.damage) {
        case Damage::loss:
          wire.erase(wire.begin() + static_cast<long>(first + (last - first) / 2));
          break;
        case Damage::reorder:
          std::swap(wire[first], wire[last > first ? last : first + 1]);
          break;
        case Damage::no_marker:
          wire[last].bytes[5] &= 0x7f;
          break;
        case Damage::truncated: {
          Bytes& b = wire[first].bytes;
          const size_t keep = std::min<size_t>(b.size() - 4, 13);  // the header and one byte
          b.resize(4 + keep);
          b[2] = static_cast<uint8_t>(keep >> 8);
          b[3] = static_cast<uint8_t>(keep);
          break;
        }
        case Damage::garbage: {
          Bytes junk(3000);
          for (uint8_t& x : junk) x = static_cast<uint8_t>(random());
          for (uint8_t& x : junk) if (x == '$') x = 0;
          junk[1000] = '$';  // a false header that swallows the next 600 bytes
          junk[1001] = 0;
          junk[1002] = 0x02;
          junk[1003] = 0x58;
          wire.insert(wire.begin() + static_cast<long>(first), WirePacket{junk, damaged});
          break;
        }
        case Damage::overlong_header:
          wire[first].bytes[2] = 0x7f;  // claims 32 KB more than it holds
          break;
      }
      Receiver rx(clip.encoding, clip.config);
      rx.Feed(Join(wire));

      // Everything from the next key frame on comes out exactly.
      const size_t tail = clip.packets.size() - next_key;
      ASSERT_GE(rx.frames.size(), tail);
      const size_t offset = rx.frames.size() - tail;
      if (!clip.expected.empty()) {
        for (size_t i = 0; i < tail; ++i) ASSERT_EQ(clip.expected[next_key + i], rx.frames[offset + i]) << i;
      }
      // Both decodes start with the clip's first frame, which carries the
      // stream headers a decoder joining at a later key frame needs.
      std::vector<Bytes> reference{clip.reference[0]}, got{clip.reference[0]};
      reference.insert(reference.end(), clip.reference.begin() + static_cast<long>(next_key), clip.reference.end());
      got.insert(got.end(), rx.frames.begin() + static_cast<long>(offset), rx.frames.end());
      const auto want = DecodeChecksums(clip.codec, reference);
      EXPECT_EQ(tail + 1, want.size());
      got = ForDecoding(clip, got);
      if (clip.codec == AV_CODEC_ID_MJPEG) got[0] = clip.reference[0];
      EXPECT_EQ(want, DecodeChecksums(clip.codec, got));
      // The damaged part decodes without harm too.
      DecodeChecksums(clip.codec, ForDecoding(clip, rx.frames));
    }
  }
}

}  // namespace
