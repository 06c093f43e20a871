// Media session: interleaved demultiplexing, RTP header walk, depacketizers,
// the two rings and the jitter buffer, on crafted packets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "sdk/rtsp/codec.h"
#include "sdk/rtsp/depack_jpeg.h"
#include "sdk/rtsp/rtp_depack.h"
#include "sdk/rtsp/rtp_header.h"
#include "sdk/rtsp/rtsp_media.h"
#include "sdk/rtsp/sdp.h"
#include "sdk/runtime/recbuf.h"
#include "tests/support/rtp_packetize.h"
#include "tests/support/wait_until.h"

using zrtest::Bytes;
using zrtest::Interleave;
using zrtest::RtpPacket;

namespace {

// Payload types of the two tracks the Session builds.
constexpr uint8_t kVideoPt = 96;
constexpr uint8_t kAudioPt = 0;

// Arrival time for the jitter buffer, read through media->tick. Tests set it before each packet to
// control lateness.
uint32_t fake_now = 0;
uint32_t FakeTick() { return fake_now; }

// A media session with a video track of `encoding` and a PCMU audio track.
class Session {
 public:
  // Builds the session by hand instead of from SDP. Track 0 is video with the given encoding and a
  // zero-filled sdp_media holding config. Track 1 is PCMU on interleaved channel 2. init runs
  // after the tracks and the tick are in place, with ring as the video ring size.
  explicit Session(const char* encoding, uint32_t ring = rtsp_media_video_ring_size,
                   const char* config = "") {
    media = rtsp_media_ops_create(0);
    // The Session owns the sdp_media that the video track points at. ~Session frees the media
    // before this member is destroyed, so the pointer is not left dangling while the media lives.
    medium = std::make_unique<sdp_media>();
    memset(medium.get(), 0, sizeof(sdp_media));
    // snprintf cuts to the field size and always terminates.
    snprintf(medium->config, sizeof medium->config, "%s", config);
    rtsp_track* video = &media->tracks[0];
    snprintf(video->encoding, sizeof video->encoding, "%s", encoding);
    video->payload_type = kVideoPt;
    video->video_medium = medium.get();
    media->video_track = video;
    rtsp_track* audio = &media->tracks[1];
    snprintf(audio->encoding, sizeof audio->encoding, "PCMU");
    audio->payload_type = kAudioPt;
    // Video packets arrive on channel 0, the FeedPacket default.
    audio->channel = 2;
    media->audio_track = audio;
    media->tick = FakeTick;
    EXPECT_EQ(0, media->ops->init(media, ring));
  }
  ~Session() { rtsp_media_free(media); }

  // A null run flag.
  void Feed(const Bytes& bytes) { media->ops->input(media, bytes.data(), static_cast<int>(bytes.size()), nullptr); }
  // Wraps the RTP packet in an interleaved frame for the given channel.
  void FeedPacket(const Bytes& packet, uint8_t channel = 0) {
    Bytes wire;
    Interleave(wire, channel, packet);
    Feed(wire);
  }
  // Every queued video frame, oldest first (the release flag is forced).
  std::vector<Bytes> DrainVideo() {
    // Forcing released to 1 makes every queued frame readable, whatever the jitter buffer would
    // still be holding.
    media->released.store(1);
    std::vector<Bytes> frames;
    uint8_t* data = nullptr;
    uint32_t pts = 0;
    int len;
    // get_video returns the frame length, or -1 once none is available. The bytes are copied
    // before pop_video removes the frame.
    while ((len = media->ops->get_video(media, &pts, &data)) >= 0) {
      frames.emplace_back(data, data + len);
      media->ops->pop_video(media);
    }
    return frames;
  }
  // The presentation times of every queued video frame, oldest first.
  std::vector<uint32_t> DrainTimes() {
    media->released.store(1);
    std::vector<uint32_t> times;
    uint8_t* data = nullptr;
    uint32_t pts = 0;
    while (media->ops->get_video(media, &pts, &data) >= 0) {
      times.push_back(pts);
      media->ops->pop_video(media);
    }
    return times;
  }

  rtsp_media* media;
  std::unique_ptr<sdp_media> medium;
};

// Concatenates the parts in order.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- RTP header walk ------------------------------------------------------

TEST(RtpHeader, WalksCsrcsExtensionAndPadding) {
  // Extra RtpPacket arguments, as the calls below use them: CSRC count, extension words (-1 for
  // none) and padding bytes.
  const Bytes payload{1, 2, 3, 4, 5};
  struct Case {
    const char* name;
    Bytes packet;
    int result;
    size_t payload_len;
  };
  // With no CSRCs the extension header starts at byte 12, and its word count sits in bytes 14 and
  // 15. Byte 15 set to 9 claims 36 bytes that are not there.
  Bytes bad_ext = RtpPacket(96, 1, 2, true, {}, 0, 0);
  bad_ext[15] = 9;  // extension claims 9 words that are not there
  // The last byte is the padding count. 40 exceeds the 7 bytes of payload and padding after the
  // header.
  Bytes bad_pad = RtpPacket(96, 1, 2, true, payload, 0, -1, 2);
  bad_pad.back() = 40;
  Bytes zero_pad = RtpPacket(96, 1, 2, true, payload, 0, -1, 2);
  zero_pad.back() = 0;
  // The low four bits of byte 0 are the CSRC count. 15 CSRCs need 60 bytes after the header, and
  // the packet has none.
  Bytes bad_csrc = RtpPacket(96, 1, 2, true, {});
  bad_csrc[0] |= 0x0f;
  // Each accepted packet must give back exactly the five payload bytes, with CSRCs, extension and
  // padding stripped. Every malformed one, including 11 bytes (one short of the fixed header),
  // gives -1.
  const Case cases[] = {
      {"plain", RtpPacket(96, 1, 2, true, payload), 0, 5},
      {"csrcs", RtpPacket(96, 1, 2, true, payload, 3), 0, 5},
      {"extension", RtpPacket(96, 1, 2, true, payload, 1, 2), 0, 5},
      {"padding", RtpPacket(96, 1, 2, true, payload, 0, -1, 3), 0, 5},
      {"all", RtpPacket(96, 1, 2, true, payload, 2, 1, 4), 0, 5},
      {"11 bytes", Bytes(11, 0x80), -1, 0},
      {"csrcs past the end", bad_csrc, -1, 0},
      {"extension past the end", bad_ext, -1, 0},
      {"padding past the payload", bad_pad, -1, 0},
      {"padding count 0", zero_pad, -1, 0},
  };
  for (const Case& c : cases) {
    rtp_packet_view v{};
    EXPECT_EQ(c.result, rtp_parse_packet(c.packet.data(), c.packet.size(), &v)) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(c.payload_len, v.payload_len) << c.name;
      EXPECT_EQ(0, memcmp(v.payload, payload.data(), payload.size())) << c.name;
      EXPECT_TRUE(v.marker);
      EXPECT_EQ(96, v.payload_type);
      EXPECT_EQ(2u, v.timestamp);
    }
  }
}

// ---- interleaved demultiplexing ------------------------------------------

TEST(RtspMediaDemux, HeaderSplitAcrossReadsIsJoined) {
  const Bytes nal{0x65, 0xaa, 0xbb, 0xcc};
  Bytes wire;
  Interleave(wire, 0, RtpPacket(kVideoPt, 1, 9000, true, nal));
  // Every H.264 frame gets a four-byte start code ahead of the unit.
  const Bytes expected = Cat({{0, 0, 0, 1}, nal});
  // Splits 1 and 3 fall inside the four-byte interleaved header, 4 just after it and 5 inside the
  // RTP header. Each must be joined across the two calls.
  for (size_t split : {1u, 3u, 4u, 5u}) {
    Session s("H264");
    Bytes a(wire.begin(), wire.begin() + split), b(wire.begin() + split, wire.end());
    s.Feed(a);
    s.Feed(b);
    auto frames = s.DrainVideo();
    ASSERT_EQ(1u, frames.size()) << "split " << split;
    EXPECT_EQ(expected, frames[0]);
  }
  // One byte at a time, with a 3 + 1 split of the second header.
  Session s("H264");
  Bytes two = wire;
  Interleave(two, 0, RtpPacket(kVideoPt, 2, 12600, true, nal));
  // One byte per call makes every header and packet be assembled across calls.
  for (uint8_t byte : two) s.Feed({byte});
  EXPECT_EQ(2u, s.DrainVideo().size());
}

// Bytes before '$' are skipped. A leftover that does not start with '$' must be dropped; kept as a
// partial header, it would make the real frame that follows be misread.
TEST(RtspMediaDemux, SkipsGarbageUpToDollarAndKeepsOnlyDollarPartials) {
  Session s("H264");
  const Bytes nal{0x41, 1, 2, 3};
  Bytes wire{'R', 'T', 'S', 'P', '/', '1', '.', '0', ' ', '2', '0', '0', '\r', '\n', '\r', '\n'};
  Interleave(wire, 0, RtpPacket(kVideoPt, 1, 0, true, nal));
  s.Feed({0x00, 0x10});  // a stray tail that is no header start
  s.Feed(wire);
  auto frames = s.DrainVideo();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(Cat({{0, 0, 0, 1}, nal}), frames[0]);
}

TEST(RtspMediaDemux, DropsRtcpShortAndOversizedFrames) {
  // The ring size also sets the packet buffer, so the 2000-byte payload below does not fit.
  Session s("H264", 4096);  // packet buffer of 1024 bytes
  Bytes wire;
  Interleave(wire, 1, {0x80, 200, 0, 6, 1, 2, 3, 4, 5, 6, 7, 8});  // RTCP sender report
  Interleave(wire, 0, {0x80, kVideoPt, 0, 1});                      // shorter than a header
  Interleave(wire, 0, {});                                          // empty frame
  Interleave(wire, 0, RtpPacket(kVideoPt, 1, 0, true, Bytes(2000, 0x41)));  // beyond the buffer
  Interleave(wire, 0, RtpPacket(kVideoPt, 2, 0, true, {0x41, 7}));
  // Of the five interleaved frames, only the last reaches the ring.
  s.Feed(wire);
  auto frames = s.DrainVideo();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(Bytes({0, 0, 0, 1, 0x41, 7}), frames[0]);
}

// ---- H.264 ----------------------------------------------------------------

TEST(RtspMediaH264, FuAFragmentsMakeOneFrame) {
  // The fragment header bytes are dropped. One unit header is rebuilt ahead of the payload bytes
  // of all three fragments.
  Session s("H264");
  s.FeedPacket(RtpPacket(kVideoPt, 1, 0, false, {0x7c, 0x85, 1, 2}));  // NRI 3, start, IDR
  s.FeedPacket(RtpPacket(kVideoPt, 2, 0, false, {0x7c, 0x05, 3, 4}));
  s.FeedPacket(RtpPacket(kVideoPt, 3, 0, true, {0x7c, 0x45, 5}));
  auto frames = s.DrainVideo();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(Bytes({0, 0, 0, 1, 0x65, 1, 2, 3, 4, 5}), frames[0]);
}

// Units carrying the marker but no slice are held rather than queued. They come out in order, each
// with its own start code, ahead of the next slice.
TEST(RtspMediaH264, ParameterSetsWithMarkerLeadTheNextSlice) {
  Session s("H264");
  s.FeedPacket(RtpPacket(kVideoPt, 1, 0, true, {0x67, 1}));
  s.FeedPacket(RtpPacket(kVideoPt, 2, 0, true, {0x68, 2}));
  s.FeedPacket(RtpPacket(kVideoPt, 3, 0, true, {0x06, 3}));
  EXPECT_TRUE(s.DrainVideo().empty());
  s.FeedPacket(RtpPacket(kVideoPt, 4, 0, true, {0x65, 4}));
  auto frames = s.DrainVideo();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(Bytes({0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2, 0, 0, 0, 1, 0x06, 3, 0, 0, 0, 1, 0x65, 4}),
            frames[0]);
}

// A payload that already starts with a four- or three-byte start code is passed through unchanged.
TEST(RtspMediaH264, AnnexBInsideRtpGetsNoSecondStartCode) {
  Session s("H264");
  s.FeedPacket(RtpPacket(kVideoPt, 1, 0, true, {0, 0, 0, 1, 0x65, 9}));
  s.FeedPacket(RtpPacket(kVideoPt, 2, 0, true, {0, 0, 1, 0x41, 8}));
  auto frames = s.DrainVideo();
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(Bytes({0, 0, 0, 1, 0x65, 9}), frames[0]);
  EXPECT_EQ(Bytes({0, 0, 1, 0x41, 8}), frames[1]);
  // Once a start code has been written, every unit gets one.
  s.FeedPacket(RtpPacket(kVideoPt, 3, 0, true, {0x41, 7}));
  s.FeedPacket(RtpPacket(kVideoPt, 4, 0, true, {0, 0, 1, 0x41, 6}));
  frames = s.DrainVideo();
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(Bytes({0, 0, 0, 1, 0, 0, 1, 0x41, 6}), frames[1]);
}

// STAP-A (NAL type 24): 16-bit size, then the unit, repeated; each unit gets
// its own start code. Sizes that run past the packet drop the aggregate.
TEST(RtspMediaH264, AggregatesAreUnpackedUnitByUnit) {
  // One RTP payload and its marker bit.
  struct Packet {
    Bytes payload;
    bool marker;
  };
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    std::vector<Bytes> frames;
  };
  const Bytes slice{0x65, 4};
  const Bytes sc{0, 0, 0, 1};
  // A size running past the packet drops the whole aggregate, including the good units before it,
  // so only the following slice survives. A dropped aggregate carrying the marker still ends the
  // frame begun by the unit before it.
  const Case cases[] = {
      {"parameter sets, then a slice",
       {{{0x18, 0, 2, 0x67, 1, 0, 3, 0x68, 2, 3}, false}, {slice, true}},
       {Cat({sc, {0x67, 1}, sc, {0x68, 2, 3}, sc, slice})}},
      {"slice inside, with the marker",
       {{{0x18, 0, 2, 0x67, 1, 0, 2, 0x65, 4}, true}},
       {Cat({sc, {0x67, 1}, sc, slice})}},
      {"only parameter sets, with the marker: they lead the next slice",
       {{{0x18, 0, 2, 0x67, 1, 0, 2, 0x68, 2}, true}, {slice, true}},
       {Cat({sc, {0x67, 1}, sc, {0x68, 2}, sc, slice})}},
      {"second size runs past the packet",
       {{{0x18, 0, 2, 0x67, 1, 0, 9, 0x68, 2}, false}, {slice, true}},
       {Cat({sc, slice})}},
      {"size field cut in half",
       {{{0x18, 0, 2, 0x67, 1, 0}, false}, {slice, true}},
       {Cat({sc, slice})}},
      {"dropped aggregate with the marker still ends the frame",
       {{{0x41, 7}, false}, {{0x18, 0xff, 0xff, 0x65}, true}, {slice, true}},
       {Cat({sc, {0x41, 7}}), Cat({sc, slice})}},
      {"empty unit is skipped",
       {{{0x18, 0, 0, 0, 2, 0x67, 1}, false}, {slice, true}},
       {Cat({sc, {0x67, 1}, sc, slice})}},
      {"header alone",
       {{{0x18}, false}, {slice, true}},
       {Cat({sc, slice})}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Session s("H264");
    uint16_t seq = 0;
    // Each case starts a fresh session with sequence numbers from 0.
    for (const Packet& p : k.packets) s.FeedPacket(RtpPacket(kVideoPt, seq++, 0, p.marker, p.payload));
    EXPECT_EQ(k.frames, s.DrainVideo());
  }
}

// An empty payload throws away what was gathered, leaving only the unit after it.
TEST(RtspMediaH264, EmptyPayloadResetsTheFrame) {
  Session s("H264");
  s.FeedPacket(RtpPacket(kVideoPt, 1, 0, false, {0x41, 1}));
  s.FeedPacket(RtpPacket(kVideoPt, 2, 0, false, {}));
  s.FeedPacket(RtpPacket(kVideoPt, 3, 0, true, {0x41, 2}));
  auto frames = s.DrainVideo();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(Bytes({0, 0, 0, 1, 0x41, 2}), frames[0]);
}

TEST(RtspMediaH264, OverflowingFrameIsDroppedAndTheNextOneComesWhole) {
  // Frame buffer of 8192 bytes; a frame of 10 fragments of 1000 bytes passes it.
  Session s("H264", 8192);
  for (int i = 0; i < 10; ++i) {
    // The start flag is set only on fragment 0 and the end flag only on fragment 9.
    Bytes fu{0x7c, static_cast<uint8_t>((i == 0 ? 0x80 : 0) | (i == 9 ? 0x40 : 0) | 5)};
    fu.resize(1000, 0x11);
    s.FeedPacket(RtpPacket(kVideoPt, static_cast<uint16_t>(i), 0, i == 9, fu));
  }
  // A new timestamp. This frame must come out whole, showing the overflow left no state behind.
  s.FeedPacket(RtpPacket(kVideoPt, 11, 3000, true, {0x41, 3}));
  auto frames = s.DrainVideo();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(Bytes({0, 0, 0, 1, 0x41, 3}), frames[0]);
}

// Without a depacketizer, video packets for such an encoding are dropped and nothing is queued.
TEST(RtspMediaH264, NoDepacketizerForOtherEncodings) {
  for (const char* name : {"H265", "MP2T", "", "JPEG2000"}) EXPECT_EQ(nullptr, rtp_depack_create(name)) << name;
  for (const char* name : {"H264", "MP4V-ES", "JPEG"}) {
    rtp_depack* d = rtp_depack_create(name);
    EXPECT_NE(nullptr, d) << name;
    rtp_depack_free(d);
  }
  Session s("H265");
  s.FeedPacket(RtpPacket(kVideoPt, 1, 0, true, {0x41, 1}));
  EXPECT_TRUE(s.DrainVideo().empty());
}

// A video encoding gets a depacketizer exactly when it gets a decoder: frames
// nobody can decode are never queued.
TEST(RtspMediaH264, DepacketizerAndDecoderAgreeOnEveryName) {
  struct Case {
    const char* name;
    bool known;
  } cases[] = {{"H264", true},     {"h264", true},      {"H264-SVC", true}, {"MP4V-ES", true},
               {"mp4v-es", true},  {"JPEG", true},      {"jpeg", true},     {"JPEG2000", false},
               {"JPE", false},     {"H265", false},     {"PCMU", false},    {"", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    rtp_depack* depack = rtp_depack_create(k.name);
    vdec_ctx* decoder = video_decoder_create(k.name);
    EXPECT_EQ(k.known, depack != nullptr);
    EXPECT_EQ(k.known, decoder != nullptr);
    rtp_depack_free(depack);
    codec_object_free(decoder);
  }
}

// ---- MPEG-4 Part 2 ---------------------------------------------------------

TEST(RtspMediaMp4v, ConfigurationLeadsOnlyTheFirstFrame) {
  // The hex config from the SDP becomes bytes ahead of the first frame. The first frame spans two
  // packets, joined until the marker.
  Session s("MP4V-ES", rtsp_media_video_ring_size, "000001B0F5");
  s.FeedPacket(RtpPacket(kVideoPt, 1, 0, false, {0, 0, 1, 0xb6, 1}));
  s.FeedPacket(RtpPacket(kVideoPt, 2, 0, true, {2, 3}));
  s.FeedPacket(RtpPacket(kVideoPt, 3, 3000, true, {0, 0, 1, 0xb6, 4}));
  auto frames = s.DrainVideo();
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(Bytes({0, 0, 1, 0xb0, 0xf5, 0, 0, 1, 0xb6, 1, 2, 3}), frames[0]);
  EXPECT_EQ(Bytes({0, 0, 1, 0xb6, 4}), frames[1]);
}

// ---- JPEG -----------------------------------------------------------------

Bytes JpegPayload(uint32_t offset, uint8_t type, uint8_t q, uint8_t w8, uint8_t h8, const Bytes& rest) {
  Bytes p{0, static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 8),
          static_cast<uint8_t>(offset), type, q, w8, h8};
  p.insert(p.end(), rest.begin(), rest.end());
  return p;
}

// Positions of a marker segment in a header.
size_t FindMarker(const Bytes& jpeg, uint8_t marker) {
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xff && jpeg[i + 1] == marker) return i;
  return SIZE_MAX;
}

TEST(RtspMediaJpeg, Q50TablesAreTheBaseTables) {
  // RFC 2435 base tables in natural order, read in zig-zag order.
  const int luma[64] = {16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
                        14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
                        18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
                        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  const int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                          12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                          35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                          58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  uint8_t t[128];
  // Fills 128 bytes: luma in t[0] to t[63], chroma in t[64] to t[127].
  jpeg_make_qtables(50, t);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(luma[zigzag[i]], t[i]) << i;
  EXPECT_EQ(17, t[64]);
  EXPECT_EQ(99, t[127]);
  jpeg_make_qtables(0, t);  // Q 0 is Q 1: factor 5000
  EXPECT_EQ(255, t[0]);
  jpeg_make_qtables(99, t);  // factor 2
  EXPECT_EQ(1, t[1]);  // (2 x 11 + 50) / 100 = 0, raised to 1
}

TEST(RtspMediaJpeg, FrameIsHeaderAndScanWithoutEndMarker) {
  struct Case {
    const char* name;
    uint8_t type, q, w8, h8;
    size_t header_size;
    uint8_t sampling;
    int width, height;
  };
  const Case cases[] = {
      {"4:2:0 from Q", 1, 50, 40, 30, 501 + 128 - 6, 0x22, 320, 240},
      {"4:2:2 from Q", 0, 80, 2, 2, 501 + 128 - 6, 0x21, 16, 16},
      {"restart 4:2:0", 65, 50, 0, 0, 501 + 128, 0x22, 2048, 2048},
  };
  for (const Case& c : cases) {
    Session s("JPEG");
    Bytes rest;
    // Types 64 and up carry a 4-byte restart header before each fragment's scan data.
    if (c.type >= 64) rest = {0x00, 0x0a, 0xff, 0xff};  // restart interval 10
    const Bytes scan1{0x11, 0x22, 0x33};
    const Bytes scan2{0x44};
    s.FeedPacket(RtpPacket(kVideoPt, 1, 0, false, JpegPayload(0, c.type, c.q, c.w8, c.h8, Cat({rest, scan1}))));
    // Offset 3 is where the first fragment's three scan bytes end.
    s.FeedPacket(RtpPacket(kVideoPt, 2, 0, true, JpegPayload(3, c.type, c.q, c.w8, c.h8, Cat({rest, scan2}))));
    auto frames = s.DrainVideo();
    ASSERT_EQ(1u, frames.size()) << c.name;
    const Bytes& f = frames[0];
    // Header plus the four scan bytes, with no end marker added.
    ASSERT_EQ(c.header_size + 4, f.size()) << c.name;
    // The restart case is 6 bytes longer, the size of a restart-interval segment.
    EXPECT_EQ(jpeg_header_size(128, c.type >= 64 ? 10 : 0), c.header_size);
    EXPECT_EQ(Bytes({0xff, 0xd8}), Bytes(f.begin(), f.begin() + 2));
    EXPECT_EQ(Bytes({0x11, 0x22, 0x33, 0x44}), Bytes(f.end() - 4, f.end())) << c.name;
    const size_t sof = FindMarker(f, 0xc0);
    ASSERT_NE(SIZE_MAX, sof);
    // In the frame header, height sits 5 bytes and width 7 bytes past the marker, and the first
    // component's sampling byte 11 past it. A w8 or h8 of 0 gives 2048.
    EXPECT_EQ(c.height, f[sof + 5] << 8 | f[sof + 6]) << c.name;
    EXPECT_EQ(c.width, f[sof + 7] << 8 | f[sof + 8]) << c.name;
    EXPECT_EQ(c.sampling, f[sof + 11]) << c.name;
    EXPECT_EQ(c.type >= 64, FindMarker(f, 0xdd) != SIZE_MAX) << c.name;
  }
}

// Q 255 makes the packet carry its tables after a 4-byte table header. Only 64 or 128 bytes of
// 8-bit tables are accepted, or length 0 for tables from Q. Anything else, or tables past the
// packet, gives no frame.
TEST(RtspMediaJpeg, InlineTablesAndBrokenOnes) {
  struct Case {
    const char* name;
    Bytes table_header;
    size_t table_bytes;
    bool frame;
  };
  const Case cases[] = {
      {"two 8-bit tables", {0, 0, 0, 128}, 128, true},
      {"one 8-bit table", {0, 0, 0, 64}, 64, true},
      {"length 0: from Q", {0, 0, 0, 0}, 0, true},
      {"16-bit tables", {0, 3, 0, 128}, 128, false},
      {"length 100", {0, 0, 0, 100}, 100, false},
      {"tables past the packet", {0, 0, 0x10, 0}, 0, false},
      {"no room for the table header", {0, 0}, 0, false},
  };
  for (const Case& c : cases) {
    Session s("JPEG");
    Bytes tables(c.table_bytes, 7);
    s.FeedPacket(RtpPacket(kVideoPt, 1, 0, true, JpegPayload(0, 1, 255, 2, 2, Cat({c.table_header, tables, {0x5a}}))));
    auto frames = s.DrainVideo();
    ASSERT_EQ(c.frame ? 1u : 0u, frames.size()) << c.name;
    if (!c.frame) continue;
    const Bytes& f = frames[0];
    EXPECT_EQ(0x5a, f.back()) << c.name;
    const size_t dqt = FindMarker(f, 0xdb);
    ASSERT_NE(SIZE_MAX, dqt);
    if (c.table_bytes) {
      // The first table value sits 5 bytes past the table marker, after the length and the
      // precision-and-id byte.
      EXPECT_EQ(7, f[dqt + 5]) << c.name;
    }
    // Components 2 and 3 use table 1 only when two tables exist.
    const size_t sof = FindMarker(f, 0xc0);
    // Byte 15 past the frame-header marker is the second component's table number.
    EXPECT_EQ(c.table_bytes == 64 ? 0 : 1, f[sof + 15]) << c.name;
  }
}

TEST(RtspMediaJpeg, FragmentsWithoutTheirStartAreSkipped) {
  Session s("JPEG");
  // Offset 100 with no start before it cannot begin a frame.
  s.FeedPacket(RtpPacket(kVideoPt, 1, 0, true, JpegPayload(100, 1, 50, 2, 2, {1, 2})));  // no start
  s.FeedPacket(RtpPacket(kVideoPt, 2, 0, true, {0, 0, 0}));                            // too short
  s.FeedPacket(RtpPacket(kVideoPt, 3, 0, false, JpegPayload(0, 1, 50, 2, 2, {1})));
  // A new offset-0 fragment restarts the frame, discarding byte 1 from the previous packet.
  s.FeedPacket(RtpPacket(kVideoPt, 4, 0, false, JpegPayload(0, 1, 50, 2, 2, {2})));  // marker lost: restart
  s.FeedPacket(RtpPacket(kVideoPt, 5, 0, true, JpegPayload(1, 1, 50, 2, 2, {3})));
  auto frames = s.DrainVideo();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(jpeg_header_size(128, 0) + 2, frames[0].size());
  EXPECT_EQ(Bytes({2, 3}), Bytes(frames[0].end() - 2, frames[0].end()));
}

// ---- audio ------------------------------------------------------------------

TEST(RtspMediaAudio, QueuedOnlyWhileEnabledWithTimeInMs) {
  // Audio is queued only while the track is enabled. Its time is converted at 8000 Hz, so RTP time
  // 16000 becomes 2000 ms. The second packet's CSRCs and extension must be stripped.
  Session s("H264");
  s.FeedPacket(RtpPacket(kAudioPt, 1, 8000, true, {1, 2, 3}), 2);
  uint8_t* data = nullptr;
  uint32_t time = 0;
  EXPECT_EQ(-1, rtsp_media_get_audio(s.media, &time, &data));
  s.media->audio_track->enabled.store(1);
  s.FeedPacket(RtpPacket(kAudioPt, 2, 16000, true, {4, 5, 6}, 2, 1), 2);
  ASSERT_EQ(3, rtsp_media_get_audio(s.media, &time, &data));
  EXPECT_EQ(2000u, time);
  EXPECT_EQ(Bytes({4, 5, 6}), Bytes(data, data + 3));
  // Pop on an empty ring returns -1.
  EXPECT_EQ(0, rtsp_media_pop_audio(s.media));
  EXPECT_EQ(-1, rtsp_media_pop_audio(s.media));
  // A payload larger than the whole ring could hold is dropped, not waited for.
  std::atomic<int> run{1};
  Bytes wire;
  Interleave(wire, 2, RtpPacket(kAudioPt, 3, 0, true, Bytes(40960, 1)));
  // run stays 1, so only the drop, not the flag, can end this call.
  s.media->ops->input(s.media, wire.data(), static_cast<int>(wire.size()), &run);
  EXPECT_EQ(-1, rtsp_media_get_audio(s.media, &time, &data));
}

// Four 12000-byte payloads are more than the ring holds at once, so input must wait for pops and
// lose none.
TEST(RtspMediaAudio, FullRingWaitsForThePlayerOrTheRunFlag) {
  Session s("H264");
  s.media->audio_track->enabled.store(1);
  std::atomic<int> run{1};
  Bytes wire;
  for (int i = 0; i < 4; ++i) Interleave(wire, 2, RtpPacket(kAudioPt, 1, 0, true, Bytes(12000, 1)));
  std::atomic<bool> done{false};
  int popped = 0;
  std::thread player([&] {
    // The player pops slowly (its pace is the point: the receive thread must
    // wait for it) until the receive thread got its fourth payload in.
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      if (!done.load() && rtsp_media_pop_audio(s.media) == 0) ++popped;
    }
  });
  s.media->ops->input(s.media, wire.data(), static_cast<int>(wire.size()), &run);
  done.store(true);
  player.join();
  EXPECT_GE(popped, 1);
  int held = 0;
  while (rtsp_media_pop_audio(s.media) == 0) ++held;
  EXPECT_EQ(4, held + popped);  // nothing was discarded

  // Nobody pops now: the flag is cleared once the ring has no room for
  // another payload, so the receive thread is waiting on it.
  std::thread stopper([&] {
    zrtest::WaitUntil(
        [&] {
          // The fill level is read under audio_lock.
          std::lock_guard<std::mutex> hold(s.media->audio_lock);
          // True when the ring lacks room for one more padded 12000-byte payload plus two record
          // headers. At that point the receive thread must be waiting.
          return recbuf_bytes_used(s.media->audio) + recbuf_padded_size(12000) + 2 * recbuf_header_size >
                 recbuf_size(s.media->audio);
        },
        5000);
    run.store(0);
  });
  wire.clear();
  for (int i = 0; i < 5; ++i) Interleave(wire, 2, RtpPacket(kAudioPt, 1, 0, true, Bytes(12000, 1)));
  s.media->ops->input(s.media, wire.data(), static_cast<int>(wire.size()), &run);
  stopper.join();
}

// ---- jitter buffer ------------------------------------------------------------

// Queues one single-NAL frame with the RTP time of `ms` (after a random-looking
// start) at the fake time `now`.
void QueueFrame(Session& s, uint32_t ms, uint32_t now) {
  fake_now = now;
  // One marked packet is one frame. At 90 kHz, (1000 + 3000000) * 90 is 270090000, which fits in
  // 32 bits.
  s.FeedPacket(RtpPacket(kVideoPt, 0, (ms + 3000000) * 90, true, {0x41, 1}));
}

TEST(RtspMediaJitter, FirstFrameWaitsForTheSecond) {
  Session s("H264");
  uint8_t* data;
  uint32_t pts;
  // A null media gives -1.
  EXPECT_EQ(-1, rtsp_media_get_video(nullptr, &pts, &data));
  QueueFrame(s, 1000, 5000);
  EXPECT_EQ(-1, rtsp_media_get_video(s.media, &pts, &data));
  QueueFrame(s, 1040, 5040);
  // After the second frame arrives the first becomes readable with pts 0. The next comes 40 ms
  // later, the measured interval.
  EXPECT_EQ(6, rtsp_media_get_video(s.media, &pts, &data));
  EXPECT_EQ(0u, pts);
  rtsp_media_pop_video(s.media);
  EXPECT_EQ(6, rtsp_media_get_video(s.media, &pts, &data));
  EXPECT_EQ(40u, pts);  // advanced by the measured interval
}

TEST(RtspMediaJitter, TimesFollowTheIntervalAndIgnoreJumps) {
  Session s("H264");
  // 180 to 5000 is a jump of 2 s or more, and 5040 to 5020 steps backwards.
  const uint32_t rtp_ms[] = {100, 140, 180, 5000, 5040, 5020, 5060};
  for (uint32_t ms : rtp_ms) QueueFrame(s, ms, ms);
  const std::vector<uint32_t> times = s.DrainTimes();
  // A jump of 2 s or more and a step backwards keep the old interval.
  EXPECT_EQ(std::vector<uint32_t>({0, 40, 80, 120, 160, 200, 240}), times);
}

// The jitter buffer reads RTP time on the track's clock: the same 25 frames a
// second at 90 kHz, at 1000 Hz and with no clock named (90 kHz) give the same
// frames and presentation times.
TEST(RtspMediaJitter, TimesFollowTheTrackClock) {
  struct Case {
    unsigned clock_rate;
    uint32_t ticks_per_frame;
  } cases[] = {{90000, 3600}, {1000, 40}, {0, 3600}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.clock_rate);
    Session s("MP4V-ES");
    s.media->video_track->clock_rate = k.clock_rate;
    uint32_t now = 0;
    for (uint32_t i = 0; i < 150; ++i) {
      // Arrival advances 40 ms per frame in step with RTP time, so no frame is late.
      fake_now = now += 40;
      s.FeedPacket(RtpPacket(kVideoPt, static_cast<uint16_t>(i), 123456 + i * k.ticks_per_frame, true, {1, 2}));
    }
    const std::vector<uint32_t> times = s.DrainTimes();
    ASSERT_EQ(150u, times.size());
    for (size_t i = 1; i < times.size(); ++i) ASSERT_EQ(40u, times[i] - times[i - 1]) << "frame " << i;
  }
}

TEST(RtspMediaJitter, LateFramesGrowTheTargetUpToItsCap) {
  Session s("H264");
  uint32_t now = 0, ms = 0;
  // 101 frames arrive on time, leaving the target at 1.
  for (int i = 0; i < 101; ++i) QueueFrame(s, ms += 40, now += 40);
  EXPECT_EQ(1, s.media->target);
  s.DrainVideo();
  // A 400 ms stall: 10 frames late (|440 - 40| / 40) -> target 10 + 10/4 = 12.
  QueueFrame(s, ms += 40, now += 440);
  EXPECT_EQ(12, s.media->target);
  EXPECT_EQ(1, s.media->released.load());  // 1 frame held: neither over the target nor empty
  // A long stall cannot grow it past the cap.
  QueueFrame(s, ms += 40, now += 60000);
  EXPECT_EQ(rtsp_media_max_target, s.media->target);
  // On time again: fewer than 3 held withdraws; the player sees nothing.
  s.DrainVideo();
  QueueFrame(s, ms += 40, now += 40);
  EXPECT_EQ(0, s.media->released.load());
  // Twice the interval while fewer than target / 2 are held.
  QueueFrame(s, ms += 40, now += 40);
  // prev_pts is the last presentation time assigned.
  uint32_t pts_a = s.media->prev_pts;
  QueueFrame(s, ms += 40, now += 40);
  EXPECT_EQ(80u, s.media->prev_pts - pts_a);
  // Queuing rtsp_media_max_target more on-time frames makes the buffer release again.
  for (int i = 0; i < rtsp_media_max_target; ++i) QueueFrame(s, ms += 40, now += 40);
  EXPECT_EQ(1, s.media->released.load());
}

TEST(RtspMediaJitter, FullVideoRingReleasesAndEndsWithTheRunFlag) {
  Session s("H264", 8192);
  std::atomic<int> run{1};
  // Cleared once a push has found the ring full and waited a retry.
  std::thread stopper([&] {
    zrtest::WaitUntil([&] { return s.media->released.load() == 1; }, 5000);
    run.store(0);
  });
  Bytes wire;
  for (int i = 0; i < 4; ++i) {
    Bytes nal(1500, 0x41);
    // Four 1500-byte frames into an 8192-byte ring.
    Interleave(wire, 0, RtpPacket(kVideoPt, static_cast<uint16_t>(i), static_cast<uint32_t>(i * 3600), true, nal));
  }
  // input blocks on the full ring until the stopper clears run. What was pushed before stays
  // readable.
  s.media->ops->input(s.media, wire.data(), static_cast<int>(wire.size()), &run);
  stopper.join();
  EXPECT_EQ(1, s.media->released.load());  // a push had to wait
  uint8_t* data;
  uint32_t pts;
  EXPECT_GT(rtsp_media_get_video(s.media, &pts, &data), 0);
}

// Stopped before the ring filled up: the pushes that find it full give up at
// once instead of waiting out a 100 ms retry each (the stop's wake is past).
TEST(RtspMediaJitter, FullVideoRingAfterTheStopIsNotWaitedFor) {
  Session s("H264", 8192);
  std::atomic<int> run{0};
  Bytes wire;
  // Sixteen 1500-byte frames are far more than an 8192-byte ring holds, so most pushes find it
  // full.
  for (int i = 0; i < 16; ++i) {
    Bytes nal(1500, 0x41);
    Interleave(wire, 0, RtpPacket(kVideoPt, static_cast<uint16_t>(i), static_cast<uint32_t>(i * 3600), true, nal));
  }
  const auto start = std::chrono::steady_clock::now();
  s.media->ops->input(s.media, wire.data(), static_cast<int>(wire.size()), &run);
  // Eleven or more full pushes: over a second if each waited.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  uint8_t* data;
  uint32_t pts;
  EXPECT_GT(rtsp_media_get_video(s.media, &pts, &data), 0);  // what fitted is kept
}

TEST(RtspMedia, LifecycleWithoutTracks) {
  // Any argument other than 0 gives no media.
  EXPECT_EQ(nullptr, rtsp_media_ops_create(1));
  rtsp_media* media = rtsp_media_ops_create(0);
  ASSERT_NE(nullptr, media);
  uint8_t* data;
  uint32_t pts;
  EXPECT_EQ(-1, media->ops->get_audio(media, &pts, &data));  // not initialised yet
  EXPECT_EQ(-1, media->ops->pop_video(media));
  ASSERT_EQ(0, media->ops->init(media, rtsp_media_video_ring_size));
  Bytes wire;
  Interleave(wire, 0, RtpPacket(kVideoPt, 1, 0, true, {0x41}));
  media->ops->input(media, wire.data(), static_cast<int>(wire.size()), nullptr);
  media->released.store(1);
  // With no tracks the packet is dropped, so nothing is readable even with released forced.
  EXPECT_EQ(-1, media->ops->get_video(media, &pts, &data));
  // destroy runs before rtsp_media_free releases the object.
  media->ops->destroy(media);
  rtsp_media_free(media);
}

}  // namespace
