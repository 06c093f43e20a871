// The RTSP client against the simulated camera's GStreamer RTSP server: a
// real peer's replies, RTP and authentication.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/rtsp/codec.h"
#include "sdk/rtsp/rtsp_client.h"
#include "sdk/rtsp/rtsp_media.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/needs.h"

namespace {

using Clock = std::chrono::steady_clock;

// Pulls frames from the client's media queue and decodes them until `want` pictures of 320x240
// have come out or `ms` milliseconds have passed. It returns -1 when the session has no video
// decoder, and otherwise the count, which falls short of `want` on a timeout. Every frame it pulls
// is popped whether or not it decoded, so a frame the decoder rejects is not tried again.
int DecodedPictures(rtsp_client* c, int want, int ms) {
  rtsp_media* media = c->media;
  if (!media || !media->video_track || !media->video_track->video_decoder) return -1;
  vdec_ctx* dec = media->video_track->video_decoder;
  int pictures = 0;
  auto start = Clock::now();
  while (pictures < want && Clock::now() - start < std::chrono::milliseconds(ms)) {
    uint32_t pts = 0;
    uint8_t* data = nullptr;
    int len = media->ops->get_video(media, &pts, &data);
    if (len <= 0) {
      // A player's pace between empty pulls; the loop ends on the count.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    VideoFrameInfo info{};
    // Only a decode that returns 1 at the size the server was started with counts: pictures of any
    // other size are popped but not counted.
    if (video_decoder_decode_frame(dec, data, len, pts, &info) == 1 && info.width == 320 &&
        info.height == 240)
      ++pictures;
    media->ops->pop_video(media);
  }
  return pictures;
}

class RtspClientSimcam : public ::testing::Test {
protected:
  void SetUp() override {
    ZR_SKIP_MISSING_IF(!zrtest::HaveSimRtsp()) << "/usr/bin/python3 with GStreamer's RTSP server (gi) is absent";
  }
};

// The server runs without `--auth`, so the admin credentials go unused. The stop comes before the
// teardown, and the two together must finish within one second.
TEST_F(RtspClientSimcam, H264MountPlaysAndDecodes) {
  zrtest::SimRtsp server({"--test-size", "320x240"});
  ASSERT_GT(server.port(), 0) << "the simulated camera did not get ready";
  rtsp_client* c = rtsp_client_new(server.url("/h264").c_str(), "admin", "admin", 0, 0, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(rtsp_open_session(c, ""), 0);
  EXPECT_EQ(c->video_kind, vdec_kind_h264);
  EXPECT_GE(DecodedPictures(c, 25, 10000), 25);
  auto start = Clock::now();
  rtsp_client_stop(c);
  EXPECT_EQ(rtsp_client_teardown(c), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  rtsp_client_free(c);
}

// Parameter sets (and, with max-stap, whole small slices) arrive aggregated in
// STAP-A packets: the pictures still decode.
TEST_F(RtspClientSimcam, AggregatedH264PlaysAndDecodes) {
  // One server serves both mounts: each client is opened, played, stopped and freed in turn, so a
  // failure names its mount through the trace.
  zrtest::SimRtsp server({"--test-size", "320x240"});
  ASSERT_GT(server.port(), 0) << "the simulated camera did not get ready";
  for (const char* mount : {"/h264-stap", "/h264-stap-max"}) {
    SCOPED_TRACE(mount);
    rtsp_client* c = rtsp_client_new(server.url(mount).c_str(), "admin", "admin", 0, 0, 0);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(rtsp_open_session(c, ""), 0);
    EXPECT_GE(DecodedPictures(c, 25, 10000), 25);
    rtsp_client_stop(c);
    rtsp_client_teardown(c);
    rtsp_client_free(c);
  }
}

// The right password must open (0) and then decode at least 5 pictures. The wrong one must end the
// open with -6, the same result the scripted server's refusals give, and no pictures are pulled.
TEST_F(RtspClientSimcam, DigestAuthenticationRightAndWrongPassword) {
  zrtest::SimRtsp server({"--test-size", "320x240", "--auth", "digest", "--user", "admin", "--password", "s3cret"});
  ASSERT_GT(server.port(), 0) << "the simulated camera did not get ready";
  struct Case {
    const char* password;
    int result;
  } cases[] = {{"s3cret", 0}, {"wrong", -6}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.password);
    rtsp_client* c = rtsp_client_new(server.url("/h264").c_str(), "admin", k.password, 0, 0, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(rtsp_open_session(c, ""), k.result);
    if (k.result == 0) {
      EXPECT_GE(DecodedPictures(c, 5, 10000), 5);
    }
    rtsp_client_teardown(c);
    rtsp_client_free(c);
  }
}

}  // namespace
