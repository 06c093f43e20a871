// Crafted replies and requests of the device and media operations: envelope
// prefixes, faults and broken XML, the GetServices grouping, the address
// rewriting and its limits, profiles tied to sources by text, over-long
// device texts, and the parser frame around the asynchronous client.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/net/httpcli.h"
#include "sdk/onvif/onvif_ops.h"
#include "sdk/onvif/onvif_reply.h"
#include "sdk/onvif/soap.h"

namespace {

// Feeds hand-written SOAP replies to the device and media readers, and checks the request
// builders, the address rewriting and the wrappers that drive the asynchronous client. Envelope
// wraps a body; Service, Services, VideoEncoder and Profile build list entries. Most tests call
// readers through onvif_read_body on an unregistered context from NewContext. The OnvifOpsFrame
// fixture instead creates a registered context and plants a finished HTTP reply in its client, so
// the onvif_parse_ functions can be called directly. Readers return 0 or -1, and several tests
// check what a failure leaves behind.
const char kNamespaces[] =
    "xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
    "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
    "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"";

// A SOAP 1.2 reply with `body`, its envelope under `prefix`.
std::string Envelope(const std::string& body, const std::string& prefix = "env") {
  // The envelope declares the SOAP 1.2 namespace under the given prefix, plus tt, tds and trt, so
  // bodies can use those three prefixes freely.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + prefix + ":Envelope xmlns:" + prefix +
         "=\"http://www.w3.org/2003/05/soap-envelope\" " + kNamespaces + "><" + prefix +
         ":Body>" + body + "</" + prefix + ":Body></" + prefix + ":Envelope>";
}

std::unique_ptr<onvif_devctx> NewContext() {
  auto ctx = std::make_unique<onvif_devctx>();
  std::strcpy(ctx->host, "192.0.2.10");
  ctx->port = 80;
  std::strcpy(ctx->device_service.address, "http://192.0.2.10:80/onvif/device_service");
  return ctx;
}

int Read(onvif_devctx* ctx, const std::string& body, onvif_reply_reader reader) {
  return onvif_read_body(ctx, body.data(), body.size(), reader);
}

std::string Service(const std::string& ns, const std::string& address, bool version = true) {
  std::string s = "<tds:Service><tds:Namespace>" + ns + "</tds:Namespace><tds:XAddr>" + address +
                  "</tds:XAddr>";
  // Leaving the version out drops two of the four text values each service normally adds, which
  // the grouping test relies on.
  if (version) s += "<tds:Version><tt:Major>2</tt:Major><tt:Minor>10</tt:Minor></tds:Version>";
  return s + "</tds:Service>";
}

const char kDeviceNs[] = "http://www.onvif.org/ver10/device/wsdl";
const char kMediaNs[] = "http://www.onvif.org/ver10/media/wsdl";
const char kPtzNs[] = "http://www.onvif.org/ver20/ptz/wsdl";

std::string Services(const std::string& services) {
  return Envelope("<tds:GetServicesResponse>" + services + "</tds:GetServicesResponse>");
}

std::string VideoSources(const std::vector<std::string>& tokens) {
  std::string body = "<trt:GetVideoSourcesResponse>";
  for (const auto& t : tokens) body += "<trt:VideoSources token=\"" + t + "\"/>";
  return Envelope(body + "</trt:GetVideoSourcesResponse>");
}

// ---- envelopes, faults and broken XML --------------------------------------

TEST(OnvifOpsReply, AnyEnvelopePrefixReadsTheSame) {
  const std::string body =
      "<trt:GetVideoSourcesResponse><trt:VideoSources token=\"vs0\"/>"
      "</trt:GetVideoSourcesResponse>";
  // Each prefix gets a fresh context, so a count of one shows the single source was read.
  for (const char* prefix : {"env", "SOAP-ENV", "s", "soap"}) {
    SCOPED_TRACE(prefix);
    auto ctx = NewContext();
    ASSERT_EQ(0, Read(ctx.get(), Envelope(body, prefix), onvif_read_GetVideoSources));
    EXPECT_EQ(1, ctx->video_source_count);
    EXPECT_STREQ("vs0", ctx->video_sources[0].token);
  }
  // Other prefixes for the ONVIF namespaces too: only the URIs count.
  auto ctx = NewContext();
  std::string other =
      "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:m=\"http://www.onvif.org/ver10/media/wsdl\"><e:Body><m:GetVideoSourcesResponse>"
      "<m:VideoSources token=\"x\"/></m:GetVideoSourcesResponse></e:Body></e:Envelope>";
  // The ONVIF elements here use m instead of trt, and tt and tds are not declared at all.
  ASSERT_EQ(0, Read(ctx.get(), other, onvif_read_GetVideoSources));
  EXPECT_STREQ("x", ctx->video_sources[0].token);
}

TEST(OnvifOpsReply, BrokenRepliesLeaveTheRecords) {
  const std::string fault = Envelope(
      "<env:Fault><env:Code><env:Value>env:Sender</env:Value></env:Code>"
      "<env:Reason><env:Text xml:lang=\"en\">Not authorized</env:Text></env:Reason></env:Fault>");
  const std::string good = VideoSources({"keep"});
  // Each body fails in its own way; the fault is well-formed XML, and Envelope("") is a valid
  // envelope with nothing in its Body.
  const std::string cases[] = {
      "",                                     // empty body
      "not xml at all",                       // no XML
      good.substr(0, good.size() / 2),        // truncated
      "<?xml version=\"1.0\"?>",              // no root element
      "<a><b></a>",                           // mismatched tags
      fault,                                  // SOAP fault
      Envelope(""),                           // empty Body
      std::string("<a>\0</a>", 8),            // NUL inside
  };
  for (const auto& body : cases) {
    SCOPED_TRACE(body);
    auto ctx = NewContext();
    // A good reply is read first, so the checks below can show that the failures left it in place.
    ASSERT_EQ(0, Read(ctx.get(), good, onvif_read_GetVideoSources));
    const onvif_reply_reader readers[] = {
        onvif_read_GetServices,
        onvif_read_GetServiceCapabilities,
        onvif_read_GetCapabilities,
        onvif_read_GetVideoSources,
        onvif_read_GetVideoEncoderConfigurations,
        onvif_read_GetVideoSourceConfigurations,
        onvif_read_GetAudioSources,
        onvif_read_GetAudioEncoderConfigurations,
        onvif_read_GetProfiles,
    };
    for (auto reader : readers) EXPECT_EQ(-1, Read(ctx.get(), body, reader));
    EXPECT_EQ(1, ctx->video_source_count);
    EXPECT_STREQ("keep", ctx->video_sources[0].token);
    EXPECT_STREQ("http://192.0.2.10:80/onvif/device_service", ctx->device_service.address);
  }
}

// ---- GetServices and the address rewriting ---------------------------------

TEST(OnvifOpsServices, AddressesTakeTheReachedHostAndPort) {
  auto ctx = NewContext();
  // The device reports its media service at another host and port 8000; it
  // is asked where it was reached (port 80).
  ASSERT_EQ(0, Read(ctx.get(),
                    Services(Service(kDeviceNs, "http://10.0.0.5/onvif/device_service") +
                             Service(kMediaNs, "http://10.0.0.5:8000/onvif/Media?x=1")),
                    onvif_read_GetServices));
  EXPECT_STREQ("http://192.0.2.10:80/onvif/device_service", ctx->device_service.address);
  EXPECT_STREQ("http://192.0.2.10:80/onvif/Media?x=1", ctx->media_service.address);
  // GetServices only stores addresses, so the media flag stays 0.
  EXPECT_EQ(0, ctx->media_service.flag);
}

TEST(OnvifOpsServices, MissingVersionShiftsTheGroupsOfFour) {
  {
    // Media lacks its version: the group after it starts mid-service and the
    // PTZ address is not taken.
    auto ctx = NewContext();
    // The texts run device ns, device addr, 2, 10, media ns, media addr, ptz ns, ptz addr, 2, 10.
    // Taken in fours, the second group holds media's namespace and address, and the last group has
    // only two values, so PTZ is never matched.
    ASSERT_EQ(0, Read(ctx.get(),
                      Services(Service(kDeviceNs, "http://h/dev") +
                               Service(kMediaNs, "http://h/media", false) +
                               Service(kPtzNs, "http://h/ptz")),
                      onvif_read_GetServices));
    EXPECT_STREQ("http://192.0.2.10:80/dev", ctx->device_service.address);
    EXPECT_STREQ("http://192.0.2.10:80/media", ctx->media_service.address);
    EXPECT_STREQ("", ctx->ptz_service.address);
  }
  {
    // The first service lacks it: the second group's "namespace" is a major
    // version number, which matches nothing.
    auto ctx = NewContext();
    // Here the first group is device ns, device addr, media ns, media addr, so only the device
    // address is taken; the next group starts with "2" and "10".
    ASSERT_EQ(0, Read(ctx.get(),
                      Services(Service(kDeviceNs, "http://h/dev", false) +
                               Service(kMediaNs, "http://h/media") +
                               Service(kPtzNs, "http://h/ptz")),
                      onvif_read_GetServices));
    EXPECT_STREQ("http://192.0.2.10:80/dev", ctx->device_service.address);
    EXPECT_STREQ("", ctx->media_service.address);
    EXPECT_STREQ("", ctx->ptz_service.address);
  }
}

TEST(OnvifOpsServices, UnusableAddressesAreRefusedWhole) {
  const std::string long_path = "/" + std::string(300, 'p');
  const std::string near_limit = "/" + std::string(240, 'q');  // fits alone, not with the host
  const std::string long_host = "http://" + std::string(40, 'h') + "/onvif/Media";
  struct Case {
    const char* what;
    std::string address;
  } cases[] = {
      {"path longer than the field", "http://h" + long_path},
      {"rewritten address longer than the field", "http://h" + near_limit},
      {"host longer than 31 characters", long_host},
      {"not http", "https://h/onvif/Media"},
      {"no scheme", "h/onvif/Media"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto ctx = NewContext();
    // A prior address is planted so that a refusal can be told apart from a blanking.
    std::strcpy(ctx->media_service.address, "http://192.0.2.10:80/old");
    // GetServices still returns 0: a refused address is skipped, while the reply as a whole still
    // counts as read.
    ASSERT_EQ(0, Read(ctx.get(), Services(Service(kMediaNs, c.address)), onvif_read_GetServices));
    EXPECT_STREQ("http://192.0.2.10:80/old", ctx->media_service.address);

    // GetCapabilities refuses it the same way and then leaves the flag.
    std::string caps = Envelope(
        "<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Media><tt:XAddr>" + c.address +
        "</tt:XAddr></tt:Media></tds:Capabilities></tds:GetCapabilitiesResponse>");
    // The return value is not checked here, only that the address and flag stay unchanged.
    Read(ctx.get(), caps, onvif_read_GetCapabilities);
    EXPECT_STREQ("http://192.0.2.10:80/old", ctx->media_service.address);
    EXPECT_EQ(0, ctx->media_service.flag);
  }
}

TEST(OnvifOpsServices, RewriteFitsTheDestination) {
  auto ctx = NewContext();
  char small[24];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(-1, onvif_rewrite_service_address(ctx.get(), "http://h/onvif/Media", small, 20));
  EXPECT_EQ('x', small[0]);  // untouched
  char out[ONVIF_ADDRESS_SIZE];
  // The device's port 81 is replaced by the reached port 80, and the path is kept.
  ASSERT_EQ(0, onvif_rewrite_service_address(ctx.get(), "http://h:81/a", out, sizeof out));
  EXPECT_STREQ("http://192.0.2.10:80/a", out);
  // An address with no path gets "/".
  ASSERT_EQ(0, onvif_rewrite_service_address(ctx.get(), "http://h", out, sizeof out));
  EXPECT_STREQ("http://192.0.2.10:80/", out);
}

TEST(OnvifOpsServices, CapabilitiesWithoutDeviceAddressReadNoDeviceCapabilities) {
  auto ctx = NewContext();
  std::string reply = Envelope(
      "<tds:GetCapabilitiesResponse><tds:Capabilities>"
      "<tt:Device><tt:Network><tt:IPFilter>true</tt:IPFilter></tt:Network></tt:Device>"
      "<tt:PTZ><tt:XAddr>http://h:99/ptz</tt:XAddr></tt:PTZ>"
      "</tds:Capabilities></tds:GetCapabilitiesResponse>");
  // The Device section carries no XAddr, so its IPFilter is not read, while the PTZ section, which
  // has one, is.
  ASSERT_EQ(0, Read(ctx.get(), reply, onvif_read_GetCapabilities));
  EXPECT_EQ(1, ctx->ptz_service.flag);
  EXPECT_STREQ("http://192.0.2.10:80/ptz", ctx->ptz_service.address);
  EXPECT_EQ(0, ctx->caps.ip_filter);
  EXPECT_STREQ("http://192.0.2.10:80/onvif/device_service", ctx->device_service.address);
}

// ---- configurations -------------------------------------------------------

std::string VideoEncoder(const std::string& token, const std::string& encoding, int width) {
  // "-" leaves out the Encoding element. Every entry carries height 240, quality 4.5, frame-rate
  // limit 25 and bitrate 512.
  return "<trt:Configurations token=\"" + token + "\"><tt:Name>n</tt:Name>" +
         (encoding == "-" ? "" : "<tt:Encoding>" + encoding + "</tt:Encoding>") +
         "<tt:Resolution><tt:Width>" + std::to_string(width) +
         "</tt:Width><tt:Height>240</tt:Height></tt:Resolution><tt:Quality>4.5</tt:Quality>"
         "<tt:RateControl><tt:FrameRateLimit>25</tt:FrameRateLimit>"
         "<tt:BitrateLimit>512</tt:BitrateLimit></tt:RateControl></trt:Configurations>";
}

TEST(OnvifOpsConfigs, VideoEncoderEncodings) {
  auto ctx = NewContext();
  // Values planted in slots 1 and 2 show which fields an entry with an unknown or missing encoding
  // leaves alone.
  ctx->video_encoder_configs[1].width = 11;
  ctx->video_encoder_configs[1].encoding = 1;
  ctx->video_encoder_configs[2].encoding = 1;
  std::string reply = Envelope(
      "<trt:GetVideoEncoderConfigurationsResponse>" + VideoEncoder("a", "H264", 320) +
      VideoEncoder("b", "H265", 640) + VideoEncoder("c", "-", 800) +
      VideoEncoder("d", "JPEG", 1024) + "</trt:GetVideoEncoderConfigurationsResponse>");
  ASSERT_EQ(0, Read(ctx.get(), reply, onvif_read_GetVideoEncoderConfigurations));
  ASSERT_EQ(4, ctx->video_encoder_config_count);
  const auto& v = ctx->video_encoder_configs;
  // H264 reads as 2; JPEG, in slot 3, reads as 0.
  EXPECT_EQ(2, v[0].encoding);
  EXPECT_EQ(320, v[0].width);
  EXPECT_EQ(240, v[0].height);
  EXPECT_DOUBLE_EQ(4.5, v[0].quality);
  EXPECT_EQ(25, v[0].frame_rate_limit);
  EXPECT_EQ(512, v[0].bitrate_limit);
  // An unknown encoding keeps only the token.
  EXPECT_STREQ("b", v[1].token);
  EXPECT_EQ(1, v[1].encoding);
  EXPECT_EQ(11, v[1].width);
  // No encoding: the old one stays, the rest is read.
  EXPECT_EQ(1, v[2].encoding);
  EXPECT_EQ(800, v[2].width);
  EXPECT_EQ(0, v[3].encoding);
}

TEST(OnvifOpsConfigs, AtMostEightConfigurationsAndOverLongTokensCut) {
  const std::string long_token(200, 't');
  std::string body = "<trt:GetVideoEncoderConfigurationsResponse>";
  // The 200-character token goes first so its cut shows in slot 0; eleven more entries bring the
  // list to twelve.
  body += VideoEncoder(long_token, "H264", 1);
  for (int i = 1; i < 12; ++i) body += VideoEncoder("v" + std::to_string(i), "H264", i);
  auto ctx = NewContext();
  ASSERT_EQ(0, Read(ctx.get(), Envelope(body + "</trt:GetVideoEncoderConfigurationsResponse>"),
                    onvif_read_GetVideoEncoderConfigurations));
  EXPECT_EQ(8, ctx->video_encoder_config_count);
  // Cut to ONVIF_TOKEN_SIZE - 1 characters, which leaves room for the NUL.
  EXPECT_EQ(std::string(ONVIF_TOKEN_SIZE - 1, 't'), ctx->video_encoder_configs[0].token);
  // Slot 7 holds "v7", whose width is 7, so the first eight entries are the ones kept.
  EXPECT_EQ(7, ctx->video_encoder_configs[7].width);

  std::string audio = "<trt:GetAudioEncoderConfigurationsResponse>";
  const char* encodings[] = {"G711", "G726", "AAC", "OPUS"};
  for (int i = 0; i < 4; ++i) {
    audio += std::string("<trt:Configurations token=\"a") + std::to_string(i) +
             "\"><tt:Encoding>" + encodings[i] +
             "</tt:Encoding><tt:Bitrate>32</tt:Bitrate><tt:SampleRate>16</tt:SampleRate>"
             "</trt:Configurations>";
  }
  ASSERT_EQ(0, Read(ctx.get(), Envelope(audio + "</trt:GetAudioEncoderConfigurationsResponse>"),
                    onvif_read_GetAudioEncoderConfigurations));
  ASSERT_EQ(4, ctx->audio_encoder_config_count);
  for (int i = 0; i < 3; ++i) {
    // G711, G726 and AAC read as 0, 1 and 2, in list order.
    EXPECT_EQ(i, ctx->audio_encoder_configs[i].encoding);
    EXPECT_EQ(16, ctx->audio_encoder_configs[i].sample_rate);
  }
  EXPECT_EQ(0, ctx->audio_encoder_configs[3].sample_rate);  // unknown: token only

  std::string sources = "<trt:GetVideoSourcesResponse>";
  for (int i = 0; i < 40; ++i) sources += "<trt:VideoSources token=\"s" + std::to_string(i) + "\"/>";
  ASSERT_EQ(0, Read(ctx.get(), Envelope(sources + "</trt:GetVideoSourcesResponse>"),
                    onvif_read_GetVideoSources));
  // The forty sources are capped at ONVIF_MAX_VIDEO_SOURCES.
  EXPECT_EQ(ONVIF_MAX_VIDEO_SOURCES, ctx->video_source_count);
}

// ---- profiles -------------------------------------------------------------

std::string Profile(const std::string& token, const std::string& source, const std::string& vec,
                    const std::string& aec = "", const std::string& node = "") {
  // Every profile carries a VideoSourceConfiguration whose SourceToken ties it to a source. An
  // empty vec, aec or node leaves that reference out.
  std::string p = "<trt:Profiles token=\"" + token + "\"><tt:Name>" + token + "</tt:Name>";
  p += "<tt:VideoSourceConfiguration token=\"vsc\"><tt:SourceToken>" + source +
       "</tt:SourceToken></tt:VideoSourceConfiguration>";
  if (!vec.empty()) p += "<tt:VideoEncoderConfiguration token=\"" + vec + "\"/>";
  if (!aec.empty()) p += "<tt:AudioEncoderConfiguration token=\"" + aec + "\"/>";
  if (!node.empty()) p += "<tt:PTZConfiguration token=\"p\"><tt:NodeToken>" + node +
                          "</tt:NodeToken></tt:PTZConfiguration>";
  return p + "</trt:Profiles>";
}

std::string Profiles(const std::string& profiles) {
  return Envelope("<trt:GetProfilesResponse>" + profiles + "</trt:GetProfilesResponse>");
}

class OnvifOpsProfiles : public ::testing::Test {
protected:
  // Profile references are resolved against the known tokens v0, v1, a0, n0 and n1, and stored as
  // their positions in these lists.
  void SetUp() override {
    ctx_ = NewContext();
    ctx_->video_encoder_config_count = 2;
    std::strcpy(ctx_->video_encoder_configs[0].token, "v0");
    std::strcpy(ctx_->video_encoder_configs[1].token, "v1");
    ctx_->audio_encoder_config_count = 1;
    std::strcpy(ctx_->audio_encoder_configs[0].token, "a0");
    ctx_->ptz_node_count = 2;
    std::strcpy(ctx_->ptz_nodes[0].token, "n0");
    std::strcpy(ctx_->ptz_nodes[1].token, "n1");
  }
  std::unique_ptr<onvif_devctx> ctx_;
};

TEST_F(OnvifOpsProfiles, OneSourceFiveProfilesGivesFourStreams) {
  ASSERT_EQ(0, Read(ctx_.get(), VideoSources({"src"}), onvif_read_GetVideoSources));
  std::string list;
  // Five profiles on one source: the channel keeps the first four, and each resolves v1, a0 and n1
  // to indexes 1, 0 and 1.
  for (int i = 0; i < 5; ++i) list += Profile("p" + std::to_string(i), "src", "v1", "a0", "n1");
  ASSERT_EQ(0, Read(ctx_.get(), Profiles(list), onvif_read_GetProfiles));
  ASSERT_EQ(1, ctx_->channel_count);
  ASSERT_EQ(4, ctx_->channels[0].stream_count);
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ("p" + std::to_string(j), ctx_->channels[0].streams[j].profile_token);
    EXPECT_EQ(1, ctx_->channels[0].streams[j].video_encoder_index);
    EXPECT_EQ(0, ctx_->channels[0].streams[j].audio_encoder_index);
  }
  EXPECT_EQ(1, ctx_->channels[0].ptz_node_index);
}

TEST_F(OnvifOpsProfiles, MissingOrUnknownReferencesGiveMinusOne) {
  ASSERT_EQ(0, Read(ctx_.get(), VideoSources({"src"}), onvif_read_GetVideoSources));
  // "noaudio" has no audio reference, "unknown" names tokens that none of the lists hold, and
  // "novideo" has no video reference; each absence or mismatch becomes -1.
  ASSERT_EQ(0, Read(ctx_.get(),
                    Profiles(Profile("noaudio", "src", "v0") +
                             Profile("unknown", "src", "zz", "zz", "zz") +
                             Profile("novideo", "src", "")),
                    onvif_read_GetProfiles));
  const onvif_channel& ch = ctx_->channels[0];
  ASSERT_EQ(3, ch.stream_count);
  EXPECT_EQ(0, ch.streams[0].video_encoder_index);
  EXPECT_EQ(-1, ch.streams[0].audio_encoder_index);
  EXPECT_EQ(-1, ch.streams[1].video_encoder_index);
  EXPECT_EQ(-1, ch.streams[1].audio_encoder_index);
  EXPECT_EQ(-1, ch.streams[2].video_encoder_index);
  EXPECT_EQ(-1, ch.ptz_node_index);  // "zz" is no node
}

// A channel moves with the node its profiles name; one whose profiles name
// none has no node (a second reply without it takes it away).
TEST_F(OnvifOpsProfiles, ChannelWhoseProfilesNameNoNodeHasNone) {
  ASSERT_EQ(0, Read(ctx_.get(), VideoSources({"s0", "s1"}), onvif_read_GetVideoSources));
  ASSERT_EQ(0, Read(ctx_.get(),
                    Profiles(Profile("p0", "s0", "v0", "", "n1") + Profile("p1", "s1", "v0") +
                             Profile("p2", "s1", "v1")),
                    onvif_read_GetProfiles));
  // Channel 0's profile names n1, which is index 1; channel 1's two profiles name no node.
  EXPECT_EQ(1, ctx_->channels[0].ptz_node_index);
  EXPECT_EQ(-1, ctx_->channels[1].ptz_node_index);

  // A reply whose only profile lacks a node resets channel 0's node to -1 instead of keeping 1.
  ASSERT_EQ(0, Read(ctx_.get(), Profiles(Profile("p0", "s0", "v0")), onvif_read_GetProfiles));
  EXPECT_EQ(-1, ctx_->channels[0].ptz_node_index);
}

TEST_F(OnvifOpsProfiles, SourcesAreMatchedByText) {
  // Tokens that would break an expression they were pasted into, and one
  // that differs from another only by a prefix.
  const std::vector<std::string> sources = {"a\"]|//*[\"", "it's", "src", "src2"};
  std::string xml_sources = "<trt:GetVideoSourcesResponse>";
  // The same tokens as written in XML, using &quot; and &apos; entities.
  for (const char* t : {"a&quot;]|//*[&quot;", "it&apos;s", "src", "src2"}) {
    xml_sources += std::string("<trt:VideoSources token=\"") + t + "\"/>";
  }
  ASSERT_EQ(0, Read(ctx_.get(), Envelope(xml_sources + "</trt:GetVideoSourcesResponse>"),
                    onvif_read_GetVideoSources));
  ASSERT_EQ(4, ctx_->video_source_count);
  // The stored token is the decoded text, quotes included.
  EXPECT_EQ(sources[0], ctx_->video_sources[0].token);
  ASSERT_EQ(0, Read(ctx_.get(),
                    Profiles(Profile("q0", "a&quot;]|//*[&quot;", "v0") +
                             Profile("q1", "it's", "v1") + Profile("q2", "src2", "v0") +
                             Profile("q3", "it's", "v0")),
                    onvif_read_GetProfiles));
  // There is one channel per source, in source order, even for "src", which no profile uses. q2
  // lands only on src2's channel, although "src" is a prefix of it.
  ASSERT_EQ(4, ctx_->channel_count);
  EXPECT_EQ(1, ctx_->channels[0].stream_count);
  EXPECT_STREQ("q0", ctx_->channels[0].streams[0].profile_token);
  ASSERT_EQ(2, ctx_->channels[1].stream_count);
  EXPECT_STREQ("q1", ctx_->channels[1].streams[0].profile_token);
  EXPECT_STREQ("q3", ctx_->channels[1].streams[1].profile_token);
  EXPECT_EQ(0, ctx_->channels[2].stream_count);  // "src" is used by no profile
  ASSERT_EQ(1, ctx_->channels[3].stream_count);
  EXPECT_STREQ("q2", ctx_->channels[3].streams[0].profile_token);
}

TEST_F(OnvifOpsProfiles, ChannelWithoutProfilesKeepsItsStreams) {
  ASSERT_EQ(0, Read(ctx_.get(), VideoSources({"s0", "s1"}), onvif_read_GetVideoSources));
  // Streams planted on channel 1 show that a reply with no profile for a source leaves that
  // channel's streams alone.
  ctx_->channels[1].stream_count = 2;
  std::strcpy(ctx_->channels[1].streams[0].profile_token, "old");
  ASSERT_EQ(0, Read(ctx_.get(), Profiles(Profile("p", "s0", "v0")), onvif_read_GetProfiles));
  EXPECT_EQ(2, ctx_->channel_count);
  EXPECT_EQ(1, ctx_->channels[0].stream_count);
  EXPECT_EQ(2, ctx_->channels[1].stream_count);
  EXPECT_STREQ("old", ctx_->channels[1].streams[0].profile_token);
}

TEST_F(OnvifOpsProfiles, OverLongProfileTokenIsCut) {
  ASSERT_EQ(0, Read(ctx_.get(), VideoSources({"s"}), onvif_read_GetVideoSources));
  ASSERT_EQ(0, Read(ctx_.get(), Profiles(Profile(std::string(500, 'P'), "s", "v0")),
                    onvif_read_GetProfiles));
  // Cut to ONVIF_TOKEN_SIZE - 1 characters, like configuration tokens.
  EXPECT_EQ(std::string(ONVIF_TOKEN_SIZE - 1, 'P'), ctx_->channels[0].streams[0].profile_token);
}

// ---- GetStreamUri ---------------------------------------------------------

std::string StreamUri(const std::string& uri) {
  return Envelope("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>" + uri +
                  "</tt:Uri><tt:Timeout>PT60S</tt:Timeout></trt:MediaUri>"
                  "</trt:GetStreamUriResponse>");
}

// pending_arg is raw bytes: the channel and then the stream, each as an int, the layout the
// GetStreamUri reader takes them from.
void SetPending(onvif_devctx* ctx, int channel, int stream) {
  std::memcpy(ctx->pending_arg, &channel, sizeof channel);
  std::memcpy(ctx->pending_arg + sizeof channel, &stream, sizeof stream);
}

TEST(OnvifOpsStreamUri, UriGoesToThePendingStream) {
  auto ctx = NewContext();
  SetPending(ctx.get(), 2, 3);
  // The &amp; in the XML is stored as a plain &.
  ASSERT_EQ(0, Read(ctx.get(), StreamUri("rtsp://10.1.1.1:554/live?a=1&amp;b=2"),
                    onvif_read_GetStreamUri));
  EXPECT_STREQ("rtsp://10.1.1.1:554/live?a=1&b=2", ctx->channels[2].streams[3].uri);

  // Over-long: refused whole, never cut (a cut address looks right and is
  // wrong), never past the field; 255 characters still fit.
  const std::string fits = "rtsp://h/" + std::string(ONVIF_ADDRESS_SIZE - 1 - 9, 'u');
  ASSERT_EQ(0, Read(ctx.get(), StreamUri(fits), onvif_read_GetStreamUri));
  EXPECT_EQ(fits, ctx->channels[2].streams[3].uri);
  // From ONVIF_ADDRESS_SIZE characters up, the reader returns ONVIF_STATUS_TOO_LONG and leaves the
  // stream's URI empty rather than keeping the earlier one.
  for (size_t length : {size_t{ONVIF_ADDRESS_SIZE}, size_t{400}, size_t{10 * 1024}}) {
    EXPECT_EQ(ONVIF_STATUS_TOO_LONG,
              Read(ctx.get(), StreamUri("rtsp://h/" + std::string(length - 9, 'u')),
                   onvif_read_GetStreamUri))
        << length;
    EXPECT_STREQ("", ctx->channels[2].streams[3].uri) << length;
  }

  // A reply without the URI empties it.
  EXPECT_EQ(-1, Read(ctx.get(), Envelope("<trt:GetStreamUriResponse/>"), onvif_read_GetStreamUri));
  EXPECT_STREQ("", ctx->channels[2].streams[3].uri);
}

TEST(OnvifOpsStreamUri, PendingStreamOutsideTheRecordsIsNotWritten) {
  // In each pair either the channel or the stream is negative or equal to its maximum count, so it
  // cannot index the records.
  for (auto pending : {std::pair<int, int>{-1, 0}, {ONVIF_MAX_CHANNELS, 0}, {0, ONVIF_MAX_STREAMS},
                       {0, -5}}) {
    auto ctx = NewContext();
    SetPending(ctx.get(), pending.first, pending.second);
    auto before = std::make_unique<onvif_devctx>(*ctx);
    EXPECT_EQ(-1, Read(ctx.get(), StreamUri("rtsp://x/"), onvif_read_GetStreamUri));
    // The whole context must be unchanged byte for byte, the pending argument included.
    EXPECT_EQ(0, std::memcmp(before.get(), ctx.get(), sizeof(onvif_devctx)));
  }
}

// ---- requests -------------------------------------------------------------

std::string Build(onvif_devctx* ctx, int (*build)(onvif_devctx*, char*, size_t)) {
  std::vector<char> text(SOAP_REQUEST_SIZE, '\0');
  // Each builder gets SOAP_REQUEST_SIZE bytes; a non-positive return is a failure and yields "".
  int n = build(ctx, text.data(), text.size());
  EXPECT_GT(n, 0);
  return n > 0 ? std::string(text.data(), static_cast<size_t>(n)) : std::string();
}

TEST(OnvifOpsRequests, BodiesNamespacesAndSecurity) {
  auto ctx = NewContext();
  // Credentials are set so that the security header, in the requests that carry one, shows the
  // user name.
  std::strcpy(ctx->user, "admin");
  std::strcpy(ctx->password, "pw");
  struct Case {
    int (*build)(onvif_devctx*, char*, size_t);
    const char* body;
    bool media;
  } cases[] = {
      {onvif_build_GetServices,
       "<tds:GetServices>\r\n<tds:IncludeCapability>false</tds:IncludeCapability>\r\n"
       "</tds:GetServices>\r\n",
       false},
      {onvif_build_GetServiceCapabilities, "<tds:GetServiceCapabilities />", false},
      {onvif_build_GetCapabilities,
       "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>", false},
      {onvif_build_GetVideoSources, "<trt:GetVideoSources/>", true},
      {onvif_build_GetVideoEncoderConfigurations, "<trt:GetVideoEncoderConfigurations/>", true},
      {onvif_build_GetVideoSourceConfigurations, "<trt:GetVideoSourceConfigurations/>", true},
      {onvif_build_GetAudioSources, "<trt:GetAudioSources/>", true},
      {onvif_build_GetAudioEncoderConfigurations, "<trt:GetAudioEncoderConfigurations/>", true},
      {onvif_build_GetProfiles, "<trt:GetProfiles/>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::string text = Build(ctx.get(), c.build);
    EXPECT_NE(std::string::npos, text.find(std::string("<soap:Body>\r\n") + c.body +
                                           "</soap:Body>\r\n</soap:Envelope>"));
    EXPECT_NE(std::string::npos, text.find("xmlns:soap="));
    EXPECT_NE(std::string::npos, text.find("xmlns:tds="));
    // Only media requests declare trt and carry the wsse user name; device requests carry neither,
    // and none of these declares tt.
    EXPECT_EQ(c.media, text.find("xmlns:trt=") != std::string::npos);
    EXPECT_EQ(c.media, text.find("<wsse:Username>admin</wsse:Username>") != std::string::npos);
    EXPECT_EQ(std::string::npos, text.find("xmlns:tt="));
  }
}

TEST(OnvifOpsRequests, StreamUriCarriesTheEscapedProfileToken) {
  auto ctx = NewContext();
  std::vector<char> text(SOAP_REQUEST_SIZE, '\0');
  // The token holds all five XML special characters and a closing tag, so any character left
  // unescaped would break or change the request.
  int n = onvif_build_GetStreamUri(ctx.get(), "a<b>&\"c'</trt:ProfileToken>", text.data(),
                                   text.size());
  ASSERT_GT(n, 0);
  std::string s(text.data(), static_cast<size_t>(n));
  EXPECT_NE(std::string::npos,
            s.find("<soap:Body>\r\n<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast"
                   "</tt:Stream><tt:Transport><tt:Protocol>RTSP</tt:Protocol></tt:Transport>"
                   "</trt:StreamSetup><trt:ProfileToken>a&lt;b&gt;&amp;&quot;c&apos;&lt;/trt:"
                   "ProfileToken&gt;</trt:ProfileToken></trt:GetStreamUri></soap:Body>\r\n"
                   "</soap:Envelope>"));
  // This request uses tt elements, so unlike the others it declares tt.
  EXPECT_NE(std::string::npos, s.find("xmlns:tt="));
  // What was sent is well-formed XML whose token reads back unchanged.
  XmlReply reply;
  // Parsing the request back and reading the token checks the escaping from the other side.
  ASSERT_EQ(0, reply.parse(s.data(), s.size()));
  xmlChar* token = xpath_string(reply.xpath(), "//trt:ProfileToken");
  ASSERT_NE(nullptr, token);
  EXPECT_STREQ("a<b>&\"c'</trt:ProfileToken>", reinterpret_cast<const char*>(token));
  xmlFree(token);
}

// ---- the parser frame and the wrappers --------------------------------------

// A registered context whose asynchronous client holds a finished reply.
class OnvifOpsFrame : public ::testing::Test {
protected:
  void SetUp() override {
    // onvif_devctx_create registers the context, which the _async wrappers require; TearDown
    // destroys it.
    ctx_ = onvif_devctx_create("127.0.0.1", 8080, "admin", "pw", nullptr);
    ASSERT_NE(nullptr, ctx_);
  }
  void TearDown() override { onvif_devctx_destroy(ctx_); }
  // Plants a finished reply: the status, a NUL-terminated copy of the body, and a content length
  // equal to the bytes received, so the reply reads as complete.
  void SetReply(int status, const std::string& body) {
    onvif_httpcli* c = ctx_->async_client;
    c->status = status;
    c->body.reset(new char[body.size() + 1]);
    std::memcpy(c->body.get(), body.data(), body.size());
    c->body[body.size()] = '\0';
    c->body_capacity = static_cast<uint32_t>(body.size() + 1);
    c->content_length = static_cast<uint32_t>(body.size());
    c->received = static_cast<uint32_t>(body.size());
    c->has_content_length = true;
  }
  onvif_devctx* ctx_ = nullptr;
};

TEST_F(OnvifOpsFrame, OnlyA200WithABodyIsRead) {
  const std::string services = Services(Service(kMediaNs, "http://h:1/media"));
  SetReply(401, services);
  // A 401 is refused even with a valid body, and nothing is written.
  EXPECT_EQ(-1, onvif_parse_GetServices(ctx_));
  EXPECT_STREQ("", ctx_->media_service.address);
  SetReply(200, "");
  EXPECT_EQ(-1, onvif_parse_GetServices(ctx_));
  SetReply(200, services);
  EXPECT_EQ(0, onvif_parse_GetServices(ctx_));
  // The host and port are the ones the context was created with.
  EXPECT_STREQ("http://127.0.0.1:8080/media", ctx_->media_service.address);
}

TEST_F(OnvifOpsFrame, AudioSourcesFaultEmptiesTheList) {
  ctx_->audio_source_count = 2;
  SetReply(500, "");  // no body: the list stays
  EXPECT_EQ(-1, onvif_parse_GetAudioSources(ctx_));
  EXPECT_EQ(2, ctx_->audio_source_count);
  // A 500 that carries a Fault body clears the list, unlike the 500 without a body above.
  SetReply(500, Envelope("<env:Fault/>"));
  EXPECT_EQ(-1, onvif_parse_GetAudioSources(ctx_));
  EXPECT_EQ(0, ctx_->audio_source_count);
  SetReply(200, Envelope("<trt:GetAudioSourcesResponse><trt:AudioSources token=\"a\">"
                         "<tt:Channels>2</tt:Channels></trt:AudioSources>"
                         "</trt:GetAudioSourcesResponse>"));
  EXPECT_EQ(0, onvif_parse_GetAudioSources(ctx_));
  EXPECT_EQ(1, ctx_->audio_source_count);
  EXPECT_EQ(2, ctx_->audio_sources[0].channels);
}

TEST_F(OnvifOpsFrame, StreamUriOutOfRangeSendsNothing) {
  ctx_->channel_count = 1;
  ctx_->channels[0].stream_count = 2;
  // 0x5a in every byte shows whether a refused call wrote the pending argument.
  std::memset(ctx_->pending_arg, 0x5a, sizeof ctx_->pending_arg);
  // With one channel of two streams, (0,2) and (1,0) are one past the ends, and the negative
  // values lie below them.
  for (auto cs : {std::pair<int, int>{0, 2}, {1, 0}, {-1, 0}, {0, -1}}) {
    EXPECT_EQ(-1, zronvif_dm_GetStreamUri_async(ctx_, cs.first, cs.second));
  }
  // reply_parser stays null, so no reply handling was set up by any of the refused calls.
  EXPECT_EQ(nullptr, ctx_->reply_parser);
  EXPECT_EQ(0x5a, ctx_->pending_arg[0]);
}

TEST(OnvifOpsWrappers, UnregisteredContextIsRefused) {
  auto ctx = NewContext();  // never registered
  onvif_devctx* c = ctx.get();
  EXPECT_EQ(-1, zronvif_dm_GetServices_async(c));
  EXPECT_EQ(-1, zronvif_dm_GetServiceCapabilities_async(c));
  EXPECT_EQ(-1, zronvif_dm_GetCapabilities_async(c));
  EXPECT_EQ(-1, zronvif_dm_GetVideoSources_async(c));
  EXPECT_EQ(-1, zronvif_dm_GetVideoEncoderConfigurations_async(c));
  EXPECT_EQ(-1, zronvif_dm_GetVideoSourceConfigurations_async(c));
  EXPECT_EQ(-1, zronvif_dm_GetAudioSources_async(c));
  EXPECT_EQ(-1, zronvif_dm_GetAudioEncoderConfigurations_async(c));
  EXPECT_EQ(-1, zronvif_dm_GetProfiles_async(c));
  EXPECT_EQ(-1, zronvif_dm_GetStreamUri_async(c, 0, 0));
  // A null context is refused too.
  EXPECT_EQ(-1, zronvif_dm_GetServices_async(nullptr));
  EXPECT_EQ(nullptr, ctx->reply_parser);
}

}  // namespace
