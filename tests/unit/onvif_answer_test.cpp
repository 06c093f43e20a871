// Whether a 200 answer can be used: hostile documents (entity blow-ups) are
// refused before anything is read, and answers whose needed fields cannot be
// read are told apart from answers that merely hold nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "sdk/onvif/onvif_operation.h"
#include "sdk/onvif/onvif_ops.h"
#include "sdk/onvif/onvif_ptz.h"
#include "tests/support/hostile_xml.h"
#include "tests/support/test_env.h"
#include "tests/support/trace_capture.h"

namespace {

using zrtest::EntityAttack;
using zrtest::SoapEnvelope;

// Built directly, not with onvif_devctx_create, so it has no clients or registry entry. One
// channel with one stream and a media address give the readers fields to write.
std::unique_ptr<onvif_devctx> NewContext() {
  auto ctx = std::make_unique<onvif_devctx>();
  std::strcpy(ctx->host, "192.0.2.10");
  ctx->port = 8080;
  std::strcpy(ctx->media_service.address, "http://192.0.2.10:8080/onvif/media");
  ctx->channel_count = 1;
  ctx->channels[0].stream_count = 1;
  return ctx;
}

int Answer(onvif_devctx* ctx, int code, const std::string& body) {
  const onvif_operation* op = onvif_operation_find(code);
  EXPECT_NE(op, nullptr) << code;
  // An unknown code fails the test and returns 0.
  return op ? onvif_read_answer(ctx, *op, body.data(), body.size()) : 0;
}

class OnvifAnswer : public ::testing::Test {
protected:
  zrtest::TraceCapture trace_;  // the "No result" lines stay out of the way
};

// For each attack, both answers must come back ONVIF_STATUS_UNREADABLE. Peak memory must rise by
// less than 64 * 1024 kB, and the fields set beforehand must stay unchanged.
TEST_F(OnvifAnswer, EntityAttacksAreRefusedBeforeAnyFieldIsRead) {
  for (EntityAttack attack :
       {EntityAttack::kQuadratic, EntityAttack::kBillionLaughs, EntityAttack::kExternal}) {
    SCOPED_TRACE(zrtest::EntityAttackName(attack));
    auto ctx = NewContext();
    const std::string caps = zrtest::SoapEnvelopeWithAttack(
        attack, "<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Media><tt:XAddr>",
        "</tt:XAddr></tt:Media></tds:Capabilities></tds:GetCapabilitiesResponse>");
    const std::string uri = zrtest::SoapEnvelopeWithAttack(
        attack, "<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://x/",
        "</tt:Uri></trt:MediaUri></trt:GetStreamUriResponse>");
    // Preset so that any overwrite of the stream URI would show.
    std::strcpy(ctx->channels[0].streams[0].uri, "rtsp://kept");
    // Peak RSS can only grow, so the difference bounds what both answers cost together.
    const long before = zrtest::ProcessPeakRssKb();
    EXPECT_EQ(Answer(ctx.get(), ZR_EV_GET_CAPABILITIES, caps), ONVIF_STATUS_UNREADABLE);
    EXPECT_EQ(Answer(ctx.get(), ZR_EV_GET_STREAM_URI, uri), ONVIF_STATUS_UNREADABLE);
    // Expanded, the quadratic document alone would take 3 GB.
    EXPECT_LT(zrtest::ProcessPeakRssKb() - before, 64 * 1024);
    // Nothing was read: the reader never ran.
    EXPECT_STREQ(ctx->media_service.address, "http://192.0.2.10:8080/onvif/media");
    EXPECT_EQ(ctx->media_service.flag, 0);
    EXPECT_STREQ(ctx->channels[0].streams[0].uri, "rtsp://kept");
  }
}

// ONVIF_STATUS_UNREADABLE covers an empty body, another operation's element, text that is not XML,
// and words or nothing where a number is needed. ONVIF_STATUS_TOO_LONG covers a 10 KB stream
// address. Well-formed answers with no items, and values such as " 2 (stereo)", "-INF" and "-.5",
// read as 0.
TEST_F(OnvifAnswer, UnusableAnswersAreToldFromEmptyOnes) {
  const std::string audio_source =
      "<trt:GetAudioSourcesResponse><trt:AudioSources token=\"a\"><tt:Channels>%s</tt:Channels>"
      "</trt:AudioSources></trt:GetAudioSourcesResponse>";
  auto audio = [&](const std::string& channels) {
    std::string body = audio_source;
    // Replaces the two-character "%s" placeholder with the channels text.
    body.replace(body.find("%s"), 2, channels);
    return SoapEnvelope(body);
  };
  auto encoder = [](const std::string& width) {
    return SoapEnvelope(
        "<trt:GetVideoEncoderConfigurationsResponse><trt:Configurations token=\"v\">"
        "<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>" + width +
        "</tt:Width><tt:Height>720</tt:Height></tt:Resolution></trt:Configurations>"
        "</trt:GetVideoEncoderConfigurationsResponse>");
  };
  auto node_range = [](const std::string& min) {
    return SoapEnvelope(
        "<tptz:GetNodesResponse><tptz:PTZNode token=\"n\"><tt:SupportedPTZSpaces>"
        "<tt:PanTiltSpeedSpace><tt:XRange><tt:Min>" + min + "</tt:Min><tt:Max>1</tt:Max>"
        "</tt:XRange></tt:PanTiltSpeedSpace></tt:SupportedPTZSpaces></tptz:PTZNode>"
        "</tptz:GetNodesResponse>");
  };
  struct Case {
    const char* name;
    int code;
    std::string body;
    int verdict;
  } cases[] = {
      {"empty body: capabilities", ZR_EV_GET_CAPABILITIES, SoapEnvelope(""),
       ONVIF_STATUS_UNREADABLE},
      {"empty body: profiles", ZR_EV_GET_PROFILES, SoapEnvelope(""), ONVIF_STATUS_UNREADABLE},
      {"empty body: services", ZR_EV_GET_SERVICES, SoapEnvelope(""), ONVIF_STATUS_UNREADABLE},
      {"another operation's answer", ZR_EV_GET_PROFILES,
       SoapEnvelope("<trt:GetVideoSourcesResponse/>"), ONVIF_STATUS_UNREADABLE},
      {"not XML", ZR_EV_GET_VIDEO_SOURCES, "200 OK", ONVIF_STATUS_UNREADABLE},
      {"no envelope at all", ZR_EV_GET_VIDEO_SOURCES, "", ONVIF_STATUS_UNREADABLE},
      {"text for channels", ZR_EV_GET_AUDIO_SOURCES, audio("two"), ONVIF_STATUS_UNREADABLE},
      {"empty channels", ZR_EV_GET_AUDIO_SOURCES, audio(""), ONVIF_STATUS_UNREADABLE},
      {"text for a width", ZR_EV_GET_VIDEO_ENCODER_CONFIGURATIONS, encoder("wide"),
       ONVIF_STATUS_UNREADABLE},
      {"text for a range", ZR_EV_PTZ_GET_NODES, node_range("low"), ONVIF_STATUS_UNREADABLE},
      {"stream address too long", ZR_EV_GET_STREAM_URI,
       SoapEnvelope("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://h/" +
                    std::string(10 * 1024, 'u') + "</tt:Uri></trt:MediaUri></trt:GetStreamUriResponse>"),
       ONVIF_STATUS_TOO_LONG},
      // Readable, though they hold little.
      {"no audio sources", ZR_EV_GET_AUDIO_SOURCES, SoapEnvelope("<trt:GetAudioSourcesResponse/>"),
       0},
      {"channels as atoi reads them", ZR_EV_GET_AUDIO_SOURCES, audio(" 2 (stereo)"), 0},
      {"a width", ZR_EV_GET_VIDEO_ENCODER_CONFIGURATIONS, encoder("1280"), 0},
      {"ranges in XML's forms", ZR_EV_PTZ_GET_NODES, node_range("-INF"), 0},
      {"a range without a leading zero", ZR_EV_PTZ_GET_NODES, node_range("-.5"), 0},
      {"no profile", ZR_EV_GET_PROFILES, SoapEnvelope("<trt:GetProfilesResponse/>"), 0},
  };
  for (const Case& c : cases) {
    // A fresh context per row keeps one row's reading from changing the next row.
    auto ctx = NewContext();
    EXPECT_EQ(Answer(ctx.get(), c.code, c.body), c.verdict) << c.name;
  }
}

// Each operation must be found by its own code and have all four callbacks. Its response text must
// contain its name plus "Response". It must build a request into 61440 bytes that contains ":"
// followed by its name.
TEST(OnvifOperationTable, EveryOperationIsFoundByItsCodeAndIsComplete) {
  size_t count = 0;
  const onvif_operation* ops = onvif_operations(&count);
  // The table is expected to hold exactly thirteen operations.
  ASSERT_EQ(count, 13u);
  for (size_t i = 0; i < count; ++i) {
    const onvif_operation& op = ops[i];
    SCOPED_TRACE(op.name);
    // The pointer comparison shows that find returns the table's own entry.
    EXPECT_EQ(onvif_operation_find(op.code), &op);
    EXPECT_TRUE(op.build && op.read && op.send && op.response);
    // The reply element is named after the operation.
    EXPECT_NE(std::strstr(op.response, (std::string(op.name) + "Response").c_str()), nullptr);
    // Every request builds, and names its operation.
    auto ctx = NewContext();
    // The () zero-fills the buffer, so every byte that build does not write is already a
    // terminator for strstr.
    std::unique_ptr<char[]> text(new char[61440]());
    ASSERT_GT(op.build(ctx.get(), "token", text.get(), 61440), 0);
    EXPECT_NE(std::strstr(text.get(), (std::string(":") + op.name).c_str()), nullptr);
  }
  EXPECT_EQ(onvif_operation_find(ZR_EV_PTZ_STOP), nullptr);  // not in the sequence
  EXPECT_EQ(onvif_operation_find(0), nullptr);
}

}  // namespace
