// Device contexts: creation, the registry, bounded fields and the getters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/onvif/onvif_devctx.h"
#include "sdk/onvif/onvif_getters.h"

namespace {

// Lets unique_ptr destroy each context made in the table loop. Refused rows hold null, for which
// unique_ptr calls no deleter.
struct CtxDeleter {
  void operator()(onvif_devctx* c) const { onvif_devctx_destroy(c); }
};

TEST(OnvifDevctx, CreateFillsTheRecordAndRegistersIt) {
  onvif_devctx* ctx = onvif_devctx_create("192.0.2.7", 8080, "admin", "pw", "");
  ASSERT_NE(ctx, nullptr);
  EXPECT_STREQ(ctx->host, "192.0.2.7");
  EXPECT_EQ(ctx->port, 8080);
  EXPECT_STREQ(ctx->user, "admin");
  EXPECT_STREQ(ctx->password, "pw");
  EXPECT_STREQ(ctx->peer_id, "");
  EXPECT_STREQ(ctx->device_service.address, "http://192.0.2.7:8080/onvif/device_service");
  EXPECT_STREQ(ctx->media_service.address, "");
  EXPECT_EQ(ctx->ptz_service.flag, 0);
  EXPECT_NE(ctx->async_client, nullptr);
  EXPECT_NE(ctx->sync_client, nullptr);
  EXPECT_NE(ctx->async_client, ctx->sync_client);
  EXPECT_EQ(onvif_has_service(ctx, ONVIF_SERVICE_DEVICE), 1);
  EXPECT_EQ(onvif_has_service(ctx, ONVIF_SERVICE_PTZ), 0);
  EXPECT_EQ(onvif_has_service(ctx, 6), -1);
  EXPECT_EQ(onvif_get_channel_count(ctx), 0);
  onvif_devctx_destroy(ctx);
  // Gone: every getter and a second destroy or abort leave it alone.
  EXPECT_EQ(onvif_has_service(ctx, ONVIF_SERVICE_DEVICE), -1);
  EXPECT_EQ(onvif_get_channel_count(ctx), -1);
  onvif_devctx_destroy(ctx);
  onvif_devctx_abort(ctx);
}

// A host of up to 63 characters and a user and password of up to 31 are kept. 64 or 32 characters,
// a 64-character peer id, or port 70000 are refused.
TEST(OnvifDevctx, OverLongTextsAreRefused) {
  std::string h63(63, 'h'), h64(64, 'h'), u31(31, 'u'), u32(32, 'u');
  struct Case {
    const char* host;
    const char* user;
    const char* password;
    const char* peer;
    bool ok;
  } cases[] = {
      // (a peer id needs the P2P channel type, which this test does not install)
      {h63.c_str(), u31.c_str(), u31.c_str(), "", true},
      {h64.c_str(), "u", "p", "", false},
      {"h", u32.c_str(), "p", "", false},
      {"h", "u", u32.c_str(), "", false},
      {"h", "u", "p", h64.c_str(), false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<onvif_devctx, CtxDeleter> ctx(
        onvif_devctx_create(c.host, 80, c.user, c.password, c.peer));
    EXPECT_EQ(ctx != nullptr, c.ok) << std::strlen(c.host) << " " << std::strlen(c.user);
    // Only the first row succeeds, so these checks use its 63-character host.
    if (ctx) {
      EXPECT_EQ(std::strlen(ctx->host), 63u);
      EXPECT_STREQ(ctx->device_service.address,
                   ("http://" + h63 + ":80/onvif/device_service").c_str());
    }
  }
  EXPECT_EQ(onvif_devctx_create("h", 70000, "u", "p", ""), nullptr);
}

// An 8-byte field takes 7 characters plus the terminator. A longer source fails and leaves the
// field as it was. A null source fails and empties it.
TEST(OnvifDevctx, CopyFieldIsBounded) {
  char field[8];
  EXPECT_EQ(onvif_copy_field(field, sizeof(field), "1234567"), 0);
  EXPECT_STREQ(field, "1234567");
  EXPECT_EQ(onvif_copy_field(field, sizeof(field), "123456789"), -1);
  EXPECT_STREQ(field, "1234567");
  EXPECT_EQ(onvif_copy_field(field, sizeof(field), nullptr), -1);
  EXPECT_STREQ(field, "");
}

// A context with two channels: channel 0 has two streams, channel 1 none.
class OnvifGetters : public ::testing::Test {
protected:
  // The context is registered by create, so its fields are written while OnvifRegistryLock is
  // held.
  void SetUp() override {
    ctx_ = onvif_devctx_create("127.0.0.1", 80, "u", "p", "");
    ASSERT_NE(ctx_, nullptr);
    OnvifRegistryLock hold;
    ctx_->video_encoder_config_count = 1;
    // The getters read this as codec 2, 1920 x 1080 and frame rate 25.
    ctx_->video_encoder_configs[0] = {"v0", 2, 1920, 1080, 5.0, 25, 4096};
    ctx_->audio_encoder_config_count = 1;
    // Bitrate 64, and a sample rate of 8 that onvif_get_stream_sample_rate returns as 8000.
    ctx_->audio_encoder_configs[0] = {"a0", 0, 64, 8, };
    ctx_->audio_source_count = 1;
    ctx_->audio_sources[0].channels = 1;
    ctx_->channel_count = 2;
    onvif_channel& ch = ctx_->channels[0];
    ch.stream_count = 2;
    // Stream 0 uses video and audio configuration 0. Stream 1 points at video configuration 5,
    // though only 1 exists, and audio -1.
    ch.streams[0] = {"prof0", 0, 0, "rtsp://127.0.0.1/main"};
    ch.streams[1] = {"prof1", 5, -1, "rtsp://127.0.0.1/sub"};  // unknown video, no audio
    ch.ptz_node_index = 0;
    ctx_->channels[1].ptz_node_index = 3;
    ctx_->ptz_node_count = 1;
    std::strcpy(ctx_->ptz_nodes[0].token, "node0");
    ctx_->ptz_config_count = 1;
    std::strcpy(ctx_->ptz_configs[0].token, "cfg0");
  }
  void TearDown() override { onvif_devctx_destroy(ctx_); }
  onvif_devctx* ctx_ = nullptr;
};

TEST_F(OnvifGetters, StreamFields) {
  EXPECT_EQ(onvif_get_channel_count(ctx_), 2);
  EXPECT_EQ(onvif_get_stream_count(ctx_, 0), 2);
  // Channel 1 has no streams, and indexes 2 and -1 fall outside the two channels.
  EXPECT_EQ(onvif_get_stream_count(ctx_, 1), 0);
  EXPECT_EQ(onvif_get_stream_count(ctx_, 2), -1);
  EXPECT_EQ(onvif_get_stream_count(ctx_, -1), -1);
  EXPECT_EQ(onvif_get_stream_video_codec(ctx_, 0, 0), 2);
  EXPECT_EQ(onvif_get_stream_width(ctx_, 0, 0), 1920);
  EXPECT_EQ(onvif_get_stream_height(ctx_, 0, 0), 1080);
  EXPECT_EQ(onvif_get_stream_frame_rate(ctx_, 0, 0), 25);
  EXPECT_EQ(onvif_get_stream_audio_codec(ctx_, 0, 0), 0);
  EXPECT_EQ(onvif_get_stream_audio_bitrate(ctx_, 0, 0), 64);
  EXPECT_EQ(onvif_get_stream_sample_rate(ctx_, 0, 0), 8000);
  EXPECT_EQ(onvif_get_stream_audio_channels(ctx_, 0, 0), 1);
  char uri[256];
  EXPECT_EQ(onvif_get_stream_uri(ctx_, 0, 1, uri, sizeof(uri)), 0);
  EXPECT_STREQ(uri, "rtsp://127.0.0.1/sub");
  char small[8];
  EXPECT_EQ(onvif_get_stream_uri(ctx_, 0, 0, small, sizeof(small)), 0);
  EXPECT_STREQ(small, "rtsp://");
}

TEST_F(OnvifGetters, OutOfRangeIndexesGiveMinusOne) {
  // Stream 1 names a video configuration that does not exist and no audio.
  EXPECT_EQ(onvif_get_stream_width(ctx_, 0, 1), -1);
  EXPECT_EQ(onvif_get_stream_video_codec(ctx_, 0, 1), -1);
  EXPECT_EQ(onvif_get_stream_audio_codec(ctx_, 0, 1), -1);
  EXPECT_EQ(onvif_get_stream_audio_channels(ctx_, 0, 1), -1);
  EXPECT_EQ(onvif_get_stream_width(ctx_, 0, 2), -1);  // stream == stream count
  // Channel 1 has no stream 0.
  EXPECT_EQ(onvif_get_stream_width(ctx_, 1, 0), -1);
  char uri[16];
  EXPECT_EQ(onvif_get_stream_uri(ctx_, 0, 2, uri, sizeof(uri)), -1);
}

// The node is copied into the caller's struct. Channel 2 does not exist.
TEST_F(OnvifGetters, PtzNodeAndConfigurations) {
  onvif_ptz_node node{};
  EXPECT_EQ(onvif_get_channel_ptz_node(ctx_, 0, &node), 0);
  EXPECT_STREQ(node.token, "node0");
  EXPECT_EQ(onvif_get_channel_ptz_node(ctx_, 1, &node), -1);  // index 3 of 1 node
  EXPECT_EQ(onvif_get_channel_ptz_node(ctx_, 2, &node), -1);
  EXPECT_EQ(onvif_get_ptz_config_count(ctx_), 1);
  char token[64];
  EXPECT_EQ(onvif_get_ptz_config_token(ctx_, 0, token, sizeof(token)), 0);
  EXPECT_STREQ(token, "cfg0");
  EXPECT_EQ(onvif_get_ptz_config_token(ctx_, 1, token, sizeof(token)), -1);
}

}  // namespace
