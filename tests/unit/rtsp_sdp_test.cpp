// SDP parser: recorded camera SDPs and crafted cases (form errors, skipped media,
// over-long fields).
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/rtsp/rtsp_reply.h"
#include "sdk/rtsp/sdp.h"
#include "tests/support/test_env.h"

namespace {

using zrtest::ReadFile;

// Returns every name readdir yields, including "." and "..". A directory that cannot be opened
// gives an empty list, not an error.
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
  }
  return names;
}

// The text is taken by value, so sdp_parse gets a writable char buffer owned by this call, even
// when the caller passes a string literal.
int Parse(std::string text, sdp_description* d) { return sdp_parse(text.data(), d); }

// Expected values for one parsed sdp_media, compared field by field in ExpectMedium. In these
// tests direction is 1 for sendonly and 0 for recvonly or no direction line. Channels stay 0 for
// video.
struct MediumWant {
  const char* type;
  unsigned payload;
  int direction;
  const char* encoding;
  unsigned clock;
  unsigned channels;
  int bits;
  const char* control;
};

struct FixtureCase {
  const char* file;
  std::vector<MediumWant> media;
};

// EXPECT rather than ASSERT, so every wrong field of a medium is reported, not only the first.
void ExpectMedium(const sdp_media& m, const MediumWant& w) {
  EXPECT_STREQ(m.media_type, w.type);
  EXPECT_EQ(m.payload_type, w.payload);
  EXPECT_EQ(m.direction, w.direction);
  EXPECT_STREQ(m.encoding, w.encoding);
  EXPECT_EQ(m.clock_rate, w.clock);
  EXPECT_EQ(m.channels, w.channels);
  EXPECT_EQ(m.bits_per_sample, w.bits);
  EXPECT_STREQ(m.control, w.control);
}

TEST(SdpFixtures, RecordedCameraSdpsGiveTheirMedia) {
  ZR_FIXTURES_OR_SKIP(dir, "rtsp");
  // Each file lists its kept media in SDP order, because d.media[i] is checked against media[i].
  const std::vector<FixtureCase> cases = {
      {"sdp.go2rtc-bc-streaming-backchannel.sdp",
       {{"video", 96, 0, "H264", 90000, 0, 0, "track1"},
        {"audio", 97, 0, "MPEG4-GENERIC", 16000, 1, 0, "track2"},
        {"audio", 8, 1, "PCMA", 8000, 1, 1, "track3"}}},
      {"sdp.gortsplib-aces-real-backchannel.sdp",
       {{"video", 96, 0, "H264", 90000, 0, 0, "video"},
        {"audio", 0, 0, "PCMU", 8000, 1, 1, "audio"},
        {"audio", 0, 1, "PCMU", 8000, 1, 1, "backchannel"}}},
      {"sdp.gortsplib-ycam-bullet-hd-mp4v.sdp",
       {{"video", 96, 0, "MP4V-ES", 90000, 0, 0, "trackID=1"}}},
      {"sdp.gortsplib-tp-link.sdp",
       {{"video", 96, 0, "H265", 90000, 0, 0, "track1"},
        {"audio", 8, 0, "PCMA", 8000, 1, 1, "track2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    sdp_description d;
    // ASSERT leaves the test at the first file that fails to parse or has a different medium
    // count. The index loop below therefore never reads past the filled media.
    ASSERT_EQ(Parse(ReadFile(dir + "/" + c.file), &d), 0);
    ASSERT_EQ(d.media_count, c.media.size());
    for (size_t i = 0; i < c.media.size(); ++i) ExpectMedium(d.media[i], c.media[i]);
  }
}

TEST(SdpFixtures, ConfigDimensionsAndDescribeBodies) {
  ZR_FIXTURES_OR_SKIP(dir, "rtsp");
  sdp_description d;
  ASSERT_EQ(Parse(ReadFile(dir + "/sdp.gortsplib-ycam-bullet-hd-mp4v.sdp"), &d), 0);
  // rfind with position 0 is a prefix test: config must start with this text, though the full
  // value is longer.
  EXPECT_EQ(std::string(d.media[0].config).rfind("000001B0F5000001B509", 0), 0u);
  // The same description is reused. Each parse starts from a zeroed description, so nothing is
  // left over from the first file.
  ASSERT_EQ(Parse(ReadFile(dir + "/sdp.go2rtc-hikvision-pcm.sdp"), &d), 0);
  EXPECT_EQ(d.media[0].width, 3200);
  EXPECT_EQ(d.media[0].height, 1800);
  // application media (ONVIF metadata) are skipped with their attributes.
  std::string text = ReadFile(dir + "/describe.retina-dahua-h264-aac-onvif.txt");
  rtsp_reply reply{};
  char* body = nullptr;
  // The fixture is a whole RTSP reply. rtsp_parse_response returns its status and points body
  // inside text at the SDP. Comparing strlen with content_length checks that the body ends exactly
  // where the reply says it does.
  ASSERT_EQ(rtsp_parse_response(text.data(), &reply, &body), 200);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(static_cast<int>(strlen(body)), reply.content_length);
  ASSERT_EQ(sdp_parse(body, &d), 0);
  // Only two media are kept, so media[1] is the second kept medium, not the second m= line.
  ASSERT_EQ(d.media_count, 2u);
  EXPECT_STREQ(d.media[1].control, "trackID=1");
  EXPECT_STREQ(d.media[1].config, "1188");
}

TEST(SdpFixtures, EveryRecordedSdpParses) {
  ZR_FIXTURES_OR_SKIP(dir, "rtsp");
  int seen = 0;
  for (const auto& name : ListDir(dir)) {
    // Only files whose names start with "sdp." count; the describe reply and the codec case list
    // are left out by this prefix test.
    if (name.rfind("sdp.", 0) != 0) continue;
    SCOPED_TRACE(name);
    sdp_description d;
    EXPECT_EQ(Parse(ReadFile(dir + "/" + name), &d), 0);
    EXPECT_GE(d.media_count, 1u);
    ++seen;
  }
  EXPECT_GT(seen, 0);
  // The codec table: one bare SDP per "#### case" block.
  std::string all = ReadFile(dir + "/sdp-codec-cases.gortsplib.txt");
  size_t pos = 0;
  // Each block runs from the line after its "#### case" header up to the next header, or to the
  // end of the text. For example, "#### case a\nv=0\n#### case b\n..." gives one = "v=0\n".
  // Setting pos to body moves the search past the current header.
  while ((pos = all.find("#### case", pos)) != std::string::npos) {
    size_t body = all.find('\n', pos) + 1;
    size_t end = all.find("#### case", body);
    std::string one = all.substr(body, end == std::string::npos ? std::string::npos : end - body);
    SCOPED_TRACE(all.substr(pos, body - pos));
    sdp_description d;
    EXPECT_EQ(Parse(one, &d), 0);
    // bits_per_sample follows the G726 rate divided by 8: 32 gives 4, as 16, 24 and 40 give 2, 3
    // and 5 in the other tests.
    if (one.find(" G726-32/8000") != std::string::npos) {
      ASSERT_EQ(d.media_count, 1u);
      EXPECT_EQ(d.media[0].bits_per_sample, 4);
    }
    pos = body;
  }
}

TEST(SdpParse, BackchannelAmongThreeMedia) {
  sdp_description d;
  // Shows how the parser normalises these media. A lower-case rtpmap encoding is upper-cased.
  // x-dimensions fills width and height. recvonly gives direction 0 and sendonly gives 1. PCMU
  // gets 1 bit per sample and G726-16 gets 2. Audio without a channel count gets 1.
  ASSERT_EQ(Parse("v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=x\r\nt=0 0\r\n"
                  "m=video 0 RTP/AVP 96\r\na=rtpmap:96 h264/90000\r\na=control:trackID=0\r\n"
                  "a=fmtp:96 packetization-mode=1\r\na=x-dimensions:1920,1080\r\n"
                  "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=recvonly\r\n"
                  "m=audio 0 RTP/AVP 107\r\na=rtpmap:107 G726-16/8000\r\na=sendonly\r\n",
                  &d),
            0);
  ASSERT_EQ(d.media_count, 3u);
  EXPECT_STREQ(d.media[0].encoding, "H264");  // upper-cased
  EXPECT_EQ(d.media[0].width, 1920);
  EXPECT_EQ(d.media[0].height, 1080);
  EXPECT_EQ(d.media[0].channels, 0u);  // video keeps 0
  EXPECT_EQ(d.media[1].direction, 0);
  EXPECT_EQ(d.media[1].bits_per_sample, 1);
  EXPECT_EQ(d.media[2].direction, 1);
  EXPECT_EQ(d.media[2].payload_type, 107u);
  EXPECT_EQ(d.media[2].bits_per_sample, 2);
  EXPECT_EQ(d.media[2].channels, 1u);
}

// rc is the expected sdp_parse result; count is checked only when rc is 0.
struct CountCase {
  const char* name;
  const char* sdp;
  int rc;
  unsigned count;
};

TEST(SdpParse, WhichMediaAreKept) {
  // What these cases show about the parser. Only RTP/AVP and UDP-style transports are kept, and
  // application media are dropped with their attributes. Payload type 128 and ports above 65535
  // drop a medium. Only the first four media are kept. The type is matched on its first five
  // characters, so "videox" is kept and "text" is not. A type of 16 characters is dropped while
  // one of 15 is kept. A malformed line fails the whole parse with -1, even inside a dropped
  // medium. Blank lines and a lone CR are accepted.
  const CountCase cases[] = {
      {"application skipped with its attributes",
       "v=0\nm=application 0 RTP/AVP 107\na=rtpmap:107 vnd.onvif.metadata/90000\n"
       "m=video 0 RTP/AVP 96\n", 0, 1},
      {"payload type 128 skipped", "v=0\nm=video 0 RTP/AVP 128\nm=audio 0 RTP/AVP 127\n", 0, 1},
      {"port count", "m=video 5000/2 RTP/AVP 96\n", 0, 1},
      {"UDP transports", "m=video 0 UDP 33\nm=video 0 udp 33\nm=audio 0 RAW/RAW/UDP 0\n", 0, 3},
      {"other transports skipped", "m=video 0 RTP/SAVP 96\nm=video 0 RTP/AVPF 96\nm=video 0 TCP 1\n", 0, 0},
      {"fifth medium ignored",
       "m=video 0 RTP/AVP 96\nm=audio 0 RTP/AVP 0\nm=audio 0 RTP/AVP 8\nm=video 0 RTP/AVP 97\n"
       "m=audio 0 RTP/AVP 0\na=sendonly\n", 0, 4},
      {"type compared on five characters", "m=videox 0 RTP/AVP 96\nm=text 0 RTP/AVP 96\n", 0, 1},
      {"media type of 16 characters skipped", "m=videoaaaaaaaaaaa 0 RTP/AVP 96\n", 0, 0},
      {"media type of 15 characters kept", "m=videoaaaaaaaaaa 0 RTP/AVP 96\n", 0, 1},
      {"port out of range skipped", "m=video 65536 RTP/AVP 96\n", 0, 0},
      {"missing payload skipped", "m=video 0 RTP/AVP\n", 0, 0},
      {"capital letter rejects", "v=0\nM=video 0 RTP/AVP 96\n", -1, 0},
      {"bad line inside a skipped medium rejects", "m=application 0 RTP/AVP 1\nfoo\n", -1, 0},
      {"line without '=' rejects", "v=0\nab\n", -1, 0},
      {"single character line rejects", "v=0\na\n", -1, 0},
      {"blank lines and lone CR", "v=0\r\r\n\nm=video 0 RTP/AVP 96\ra=control:x\r", 0, 1},
      {"empty text", "", 0, 0},
      {"leading blank line", "\r\nm=video 0 RTP/AVP 96\r\n", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sdp_description d;
    EXPECT_EQ(Parse(c.sdp, &d), c.rc);
    // After a -1 the description is not inspected, so only successful parses check the count.
    if (c.rc == 0) {
      EXPECT_EQ(d.media_count, c.count);
    }
  }
}

TEST(SdpParse, FifthMediumLeavesTheFourth) {
  sdp_description d;
  // The sendonly and PCMU rtpmap of the ignored fifth medium must not leak into the fourth.
  // media[3] keeps direction 0 and its G726-32 encoding.
  ASSERT_EQ(Parse("m=video 0 RTP/AVP 96\nm=audio 0 RTP/AVP 0\nm=audio 0 RTP/AVP 8\n"
                  "m=audio 0 RTP/AVP 97\na=rtpmap:97 G726-32/8000\n"
                  "m=audio 0 RTP/AVP 0\na=sendonly\na=rtpmap:0 PCMU/8000\n",
                  &d),
            0);
  ASSERT_EQ(d.media_count, 4u);
  EXPECT_EQ(d.media[3].direction, 0);
  EXPECT_STREQ(d.media[3].encoding, "G726-32");
}

struct RtpmapCase {
  const char* line;
  const char* encoding;
  unsigned clock;
  unsigned channels;
  int bits;
};

// Shows the rtpmap rules. A space after the colon is allowed and names are upper-cased. Channels
// default to 1 for audio. A missing clock leaves 0. A non-numeric "/x" stays part of the name.
// Names outside the known codecs get 0 bits, as G726-32X and L16 show. 31 characters are accepted.
TEST(SdpParse, RtpmapForms) {
  const RtpmapCase cases[] = {
      {"a=rtpmap:8 PCMA/8000/2", "PCMA", 8000, 2, 1},
      {"a=rtpmap: 0 pcmu/8000", "PCMU", 8000, 1, 1},
      {"a=rtpmap:97 G726-24/8000", "G726-24", 8000, 1, 3},
      {"a=rtpmap:97 G726-40/8000", "G726-40", 8000, 1, 5},
      {"a=rtpmap:97 G726-32X/8000", "G726-32X", 8000, 1, 0},
      {"a=rtpmap:97 L16", "L16", 0, 1, 0},
      {"a=rtpmap:97 L16/x", "L16/X", 0, 1, 0},
      {"a=rtpmap:97 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA/8000", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 8000, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    sdp_media m{};
    // media_type is set to "audio" because the channel default of 1 applies to audio; video keeps
    // 0.
    strcpy(m.media_type, "audio");
    ASSERT_EQ(sdp_parse_rtpmap(c.line, &m), 0);
    EXPECT_STREQ(m.encoding, c.encoding);
    EXPECT_EQ(m.clock_rate, c.clock);
    EXPECT_EQ(m.channels, c.channels);
    EXPECT_EQ(m.bits_per_sample, c.bits);
  }
  // An encoding name longer than 31 characters is refused, leaving the last good one.
  sdp_media m{};
  strcpy(m.media_type, "audio");
  ASSERT_EQ(sdp_parse_rtpmap("a=rtpmap:0 PCMU/8000", &m), 0);
  // These three refusals cover a 32-character name, a non-numeric payload and an out-of-range
  // payload. None of them changes the fields, so PCMU from the first call remains.
  EXPECT_NE(sdp_parse_rtpmap("a=rtpmap:97 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA/8000", &m), 0);
  EXPECT_NE(sdp_parse_rtpmap("a=rtpmap:x PCMA/8000", &m), 0);
  EXPECT_NE(sdp_parse_rtpmap("a=rtpmap:99999999999 PCMA/8000", &m), 0);
  EXPECT_STREQ(m.encoding, "PCMU");
}

// These cases show that the key is matched without regard to case. Spaces around "=" and the value
// are dropped, and empty ";" segments are skipped. A later config overrides an earlier key.
// "sprop-config" leaves config empty. A line without parameters still returns 0.
TEST(SdpParse, FmtpConfig) {
  struct {
    const char* line;
    const char* config;
  } cases[] = {
      {"a=fmtp:96 profile-level-id=1;config=000001B0", "000001B0"},
      {"a=fmtp:96 CONFIG = AbC1 ;mode=x", "AbC1"},
      {"a=fmtp:96 ;;; configuration=1190;", "1190"},
      {"a=fmtp:96 configx=12;config=34", "34"},
      {"a=fmtp:96 sprop-config=12", ""},
      {"a=fmtp:96 config=", ""},
      {"a=fmtp:96", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    sdp_media m{};
    ASSERT_EQ(sdp_parse_fmtp(c.line, &m), 0);
    EXPECT_STREQ(m.config, c.config);
  }
  // 1023 characters fit; 1024 are refused (a cut configuration would be wrong).
  sdp_media m{};
  std::string fits = "a=fmtp:96 config=" + std::string(1023, 'A');
  ASSERT_EQ(sdp_parse_fmtp(fits.c_str(), &m), 0);
  EXPECT_EQ(strlen(m.config), 1023u);
  sdp_media n{};
  std::string too_long = "a=fmtp:96 config=" + std::string(1024, 'B');
  // An over-long value still returns 0, but config is left empty rather than cut.
  ASSERT_EQ(sdp_parse_fmtp(too_long.c_str(), &n), 0);
  EXPECT_STREQ(n.config, "");
}

// Only "sendonly" and "recvonly" are accepted as directions. Both control and x-dimensions leave
// the previous values on refusal. Control stops at the first space, and x-dimensions allows spaces
// after the colon and the comma.
TEST(SdpParse, ControlAndDimensionsLimits) {
  sdp_media m{};
  std::string fits = "a=control:" + std::string(255, 'c');
  ASSERT_EQ(sdp_parse_control(fits.c_str(), &m), 0);
  EXPECT_EQ(strlen(m.control), 255u);
  std::string too_long = "a=control:" + std::string(256, 'd');
  EXPECT_NE(sdp_parse_control(too_long.c_str(), &m), 0);
  EXPECT_EQ(m.control[0], 'c');
  ASSERT_EQ(sdp_parse_control("a=control: trackID=1 extra", &m), 0);
  EXPECT_STREQ(m.control, "trackID=1");

  EXPECT_EQ(sdp_parse_x_dimensions("a=x-dimensions: 704, 576", &m), 0);
  EXPECT_EQ(m.width, 704);
  EXPECT_EQ(m.height, 576);
  EXPECT_NE(sdp_parse_x_dimensions("a=x-dimensions:99999999999,1", &m), 0);
  EXPECT_NE(sdp_parse_x_dimensions("a=x-dimensions:1", &m), 0);
  EXPECT_EQ(m.width, 704);

  EXPECT_EQ(sdp_parse_direction("a=sendonly", &m), 0);
  EXPECT_EQ(m.direction, 1);
  EXPECT_EQ(sdp_parse_direction("a=recvonly", &m), 0);
  EXPECT_EQ(m.direction, 0);
  EXPECT_NE(sdp_parse_direction("a=sendrecv", &m), 0);
}

TEST(SdpParse, LastRtpmapWinsAndDescriptionIsZeroedEachParse) {
  sdp_description d;
  // The m= line lists payloads 0 and 8, but payload_type keeps the first one. Every rtpmap line
  // applies to the medium, whatever its payload, so the last one sets encoding, clock and
  // channels.
  ASSERT_EQ(Parse("m=audio 0 RTP/AVP 0 8\na=rtpmap:0 PCMU/8000\na=rtpmap:8 PCMA/16000/2\n"
                  "a=control:a\n", &d), 0);
  ASSERT_EQ(d.media_count, 1u);
  EXPECT_EQ(d.media[0].payload_type, 0u);
  EXPECT_STREQ(d.media[0].encoding, "PCMA");
  EXPECT_EQ(d.media[0].clock_rate, 16000u);
  EXPECT_EQ(d.media[0].channels, 2u);
  // The second parse starts from a zeroed description, so the earlier encoding and control are
  // gone.
  ASSERT_EQ(Parse("m=video 0 RTP/AVP 26\n", &d), 0);
  EXPECT_STREQ(d.media[0].encoding, "");
  EXPECT_STREQ(d.media[0].control, "");
}

}  // namespace
