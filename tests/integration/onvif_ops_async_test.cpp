// The device and media operations end to end through the asynchronous path:
// wrapper, loopback HTTP peer, receive thread, completion dispatcher, parser,
// ONVIF event thread and the device callback.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/onvif/onvif_devctx.h"
#include "sdk/onvif/onvif_getters.h"
#include "sdk/onvif/onvif_manager.h"
#include "sdk/onvif/onvif_ops.h"
#include "sdk/onvif/onvif_reply.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/test_env.h"

namespace {

using zrtest::HttpReply;
using zrtest::HttpScript;
using zrtest::HttpStep;
using zrtest::ScriptedHttpServer;

// One callback call as the tests see it: the event code and the status it carried, which is an
// HTTP status or ONVIF_STATUS_UNREADABLE in the cases below.
struct Event {
  int code;
  int status;
};

// Events the device callback received.
struct Events {
  // Guards list, because Callback may run on a thread other than the test's while Next reads.
  std::mutex mutex;
  std::condition_variable changed;
  // Only ever appended to. Events are consumed by advancing the caller's index, so earlier entries
  // keep their positions.
  std::vector<Event> list;

  // Only the event code and status are kept; the handle and the trailing arguments are ignored.
  // The notify comes after the lock is released, so the woken waiter does not block on the mutex
  // at once.
  static void Callback(void* user, ZRHandle, int event, int status, int, const void*, int) {
    auto* self = static_cast<Events*>(user);
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->list.push_back({event, status});
    }
    self->changed.notify_all();
  }
  // The status of the next event, which must carry `code`; -999 when none
  // came in time.
  int Next(size_t* seen, int code) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate also covers events that arrived before the wait began. wait_for returns false
    // only when 5 s pass with no entry beyond *seen.
    if (!changed.wait_for(lock, std::chrono::seconds(5), [&] { return list.size() > *seen; })) {
      return -999;
    }
    // Advancing *seen consumes this event. The next call then waits for the one after it, which
    // keeps events matched to operations in order.
    Event e = list[(*seen)++];
    // A wrong code is recorded as a failure, but its status is still returned, so the caller's own
    // check runs as well.
    EXPECT_EQ(code, e.code);
    return e.status;
  }
};

// The prefixes the scripted replies use. Without these declarations the parser could not resolve
// tt:, tds: or trt: in the bodies.
const char kNamespaces[] =
    "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
    "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
    "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"";

// Wraps a reply body in a SOAP 1.2 envelope that declares kNamespaces.
std::string Envelope(const std::string& body) {
  return std::string("<?xml version=\"1.0\"?><env:Envelope ") + kNamespaces + "><env:Body>" +
         body + "</env:Body></env:Envelope>";
}

using zrtest::ReadFile;

// One reply per connection, in the order the requests are sent.
HttpScript Answer(const std::string& reply) {
  // One request, one reply, then close. Every operation therefore uses a new connection, and
  // connection i is the i-th request sent.
  return {HttpStep::ReadRequest(), HttpStep::Send(reply), HttpStep::Close()};
}

class OnvifOpsAsync : public ::testing::Test {
protected:
  // Must run before any operation. replies_ is filled before the server is built because the
  // server's lambda reads it for every connection. Connections past the end of the list get an
  // empty 500.
  void Start(std::vector<std::string> replies) {
    replies_ = std::move(replies);
    server_ = std::make_unique<ScriptedHttpServer>([this](int i) {
      return Answer(i < static_cast<int>(replies_.size()) ? replies_[i] : HttpReply(500, ""));
    });
    ASSERT_TRUE(server_->ok());
    // The manager is initialised before the context is created. TearDown undoes this in reverse:
    // it releases the context, then uninitialises the manager, then stops the peer.
    onvif_manager_init();
    ctx_ = onvif_devctx_create("127.0.0.1", server_->port(), "admin", "secret", nullptr);
    ASSERT_NE(nullptr, ctx_);
    // &events_ is the callback's user pointer, so events_ must outlive the context; as a fixture
    // member it does.
    onvif_register_device_callback(ctx_, Events::Callback, &events_);
  }
  void TearDown() override {
    // ctx_ stays null when an assertion in Start failed before creation.
    if (ctx_) onvif_devctx_release(ctx_);
    onvif_manager_uninit();
    if (server_) server_->Stop();
  }
  // Runs one operation and returns the status its event carried.
  int Run(const std::function<int(onvif_devctx*)>& op, int code) {
    int sent = op(ctx_);
    EXPECT_EQ(0, sent) << "operation " << code;
    if (sent != 0) return sent;
    // seen_ is shared by every Run, so each event is matched against the operation issued in the
    // same order.
    return events_.Next(&seen_, code);
  }
  // The path of the request received on connection `i`.
  std::string RequestLine(size_t i) {
    std::vector<std::string> got = server_->received();
    if (i >= got.size()) return "";
    // Everything before the first CRLF, e.g. "POST /onvif/Media HTTP/1.1". If there is no CRLF,
    // find gives npos and the whole text is returned.
    return got[i].substr(0, got[i].find("\r\n"));
  }
  std::string Request(size_t i) {
    std::vector<std::string> got = server_->received();
    // The raw request, headers and body, or "" when connection i never came.
    return i < got.size() ? got[i] : "";
  }

  std::vector<std::string> replies_;
  std::unique_ptr<ScriptedHttpServer> server_;
  onvif_devctx* ctx_ = nullptr;
  Events events_;
  size_t seen_ = 0;
};

// The nine replies answer the connections in order. The last one, the 401, goes to the second
// GetVideoSources, because the out-of-range GetStreamUri sends nothing.
TEST_F(OnvifOpsAsync, ConfigurationSequenceFillsTheContext) {
  const std::string profile_a =
      "<trt:Profiles token=\"main\"><tt:VideoSourceConfiguration token=\"c\">"
      "<tt:SourceToken>vs</tt:SourceToken></tt:VideoSourceConfiguration>"
      "<tt:VideoEncoderConfiguration token=\"v1\"/>"
      "<tt:AudioEncoderConfiguration token=\"a0\"/></trt:Profiles>";
  // The token holds an escaped ampersand; the check on request 7 expects it sent back escaped the
  // same way.
  const std::string profile_b =
      "<trt:Profiles token=\"sub&amp;1\"><tt:VideoSourceConfiguration token=\"c\">"
      "<tt:SourceToken>vs</tt:SourceToken></tt:VideoSourceConfiguration>"
      "<tt:VideoEncoderConfiguration token=\"v0\"/></trt:Profiles>";
  Start({
      // GetServices: the media service at another host and port.
      HttpReply(200, Envelope("<tds:GetServicesResponse><tds:Service><tds:Namespace>"
                              "http://www.onvif.org/ver10/media/wsdl</tds:Namespace><tds:XAddr>"
                              "http://10.9.9.9:8000/onvif/Media</tds:XAddr><tds:Version>"
                              "<tt:Major>2</tt:Major><tt:Minor>6</tt:Minor></tds:Version>"
                              "</tds:Service></tds:GetServicesResponse>")),
      HttpReply(200, Envelope("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Media>"
                              "<tt:XAddr>http://10.9.9.9:8000/onvif/Media</tt:XAddr></tt:Media>"
                              "</tds:Capabilities></tds:GetCapabilitiesResponse>")),
      HttpReply(200, Envelope("<trt:GetVideoSourcesResponse><trt:VideoSources token=\"vs\"/>"
                              "</trt:GetVideoSourcesResponse>")),
      HttpReply(200, Envelope("<trt:GetVideoEncoderConfigurationsResponse>"
                              "<trt:Configurations token=\"v0\"><tt:Encoding>JPEG</tt:Encoding>"
                              "<tt:Resolution><tt:Width>640</tt:Width><tt:Height>360</tt:Height>"
                              "</tt:Resolution></trt:Configurations>"
                              "<trt:Configurations token=\"v1\"><tt:Encoding>H264</tt:Encoding>"
                              "<tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080"
                              "</tt:Height></tt:Resolution><tt:RateControl><tt:FrameRateLimit>25"
                              "</tt:FrameRateLimit></tt:RateControl></trt:Configurations>"
                              "</trt:GetVideoEncoderConfigurationsResponse>")),
      HttpReply(200, Envelope("<trt:GetAudioEncoderConfigurationsResponse>"
                              "<trt:Configurations token=\"a0\"><tt:Encoding>G711</tt:Encoding>"
                              "<tt:Bitrate>64</tt:Bitrate><tt:SampleRate>8</tt:SampleRate>"
                              "</trt:Configurations></trt:GetAudioEncoderConfigurationsResponse>")),
      HttpReply(200, Envelope("<trt:GetProfilesResponse>" + profile_a + profile_b +
                              "</trt:GetProfilesResponse>")),
      HttpReply(200, Envelope("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>"
                              "rtsp://10.9.9.9:554/main</tt:Uri></trt:MediaUri>"
                              "</trt:GetStreamUriResponse>")),
      HttpReply(200, Envelope("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>"
                              "rtsp://10.9.9.9:554/sub</tt:Uri></trt:MediaUri>"
                              "</trt:GetStreamUriResponse>")),
      HttpReply(401, Envelope("<env:Fault/>")),
  });
  ASSERT_EQ(200, Run(zronvif_dm_GetServices_async, ZR_EV_GET_SERVICES));
  const std::string media = "http://127.0.0.1:" + std::to_string(server_->port()) + "/onvif/Media";
  EXPECT_EQ(media, ctx_->media_service.address);
  // GetServices alone leaves the media service reported as absent; the GetCapabilities that
  // follows makes it 1.
  EXPECT_EQ(0, onvif_has_service(ctx_, ONVIF_SERVICE_MEDIA));
  ASSERT_EQ(200, Run(zronvif_dm_GetCapabilities_async, ZR_EV_GET_CAPABILITIES));
  EXPECT_EQ(1, onvif_has_service(ctx_, ONVIF_SERVICE_MEDIA));
  ASSERT_EQ(200, Run(zronvif_dm_GetVideoSources_async, ZR_EV_GET_VIDEO_SOURCES));
  ASSERT_EQ(200, Run(zronvif_dm_GetVideoEncoderConfigurations_async,
                     ZR_EV_GET_VIDEO_ENCODER_CONFIGURATIONS));
  ASSERT_EQ(200, Run(zronvif_dm_GetAudioEncoderConfigurations_async,
                     ZR_EV_GET_AUDIO_ENCODER_CONFIGURATIONS));
  ASSERT_EQ(200, Run(zronvif_dm_GetProfiles_async, ZR_EV_GET_PROFILES));
  // Both profiles share the video source configuration whose SourceToken is vs, hence one channel
  // with two streams.
  ASSERT_EQ(1, onvif_get_channel_count(ctx_));
  ASSERT_EQ(2, onvif_get_stream_count(ctx_, 0));
  // Stream 0 is profile main, which refers to v1 (H264, 1920 wide, frame rate limit 25) and a0.
  // Its codec is read as 2, where stream 1's v0 (JPEG) reads as 0.
  EXPECT_EQ(2, onvif_get_stream_video_codec(ctx_, 0, 0));
  EXPECT_EQ(1920, onvif_get_stream_width(ctx_, 0, 0));
  EXPECT_EQ(25, onvif_get_stream_frame_rate(ctx_, 0, 0));
  // a0 announces SampleRate 8, which is read back as 8000.
  EXPECT_EQ(8000, onvif_get_stream_sample_rate(ctx_, 0, 0));
  EXPECT_EQ(0, onvif_get_stream_video_codec(ctx_, 0, 1));
  EXPECT_EQ(-1, onvif_get_stream_audio_codec(ctx_, 0, 1));  // no audio in that profile

  // Stream 0 sends the token main and stream 1 sends sub&amp;1, as requests 6 and 7 show.
  for (int stream = 0; stream < 2; ++stream) {
    ASSERT_EQ(200, Run([stream](onvif_devctx* c) { return zronvif_dm_GetStreamUri_async(c, 0, stream); },
                       ZR_EV_GET_STREAM_URI));
  }
  char uri[ONVIF_ADDRESS_SIZE] = {};
  ASSERT_EQ(0, onvif_get_stream_uri(ctx_, 0, 0, uri, sizeof uri));
  EXPECT_STREQ("rtsp://10.9.9.9:554/main", uri);  // passed on as the device gives it
  ASSERT_EQ(0, onvif_get_stream_uri(ctx_, 0, 1, uri, sizeof uri));
  EXPECT_STREQ("rtsp://10.9.9.9:554/sub", uri);
  // Stream index 2 is past the stream count, so -1 comes back without a request or an event.
  EXPECT_EQ(-1, zronvif_dm_GetStreamUri_async(ctx_, 0, 2));

  // A refused request: the event carries 401 and the records stay.
  ASSERT_EQ(401, Run(zronvif_dm_GetVideoSources_async, ZR_EV_GET_VIDEO_SOURCES));
  EXPECT_EQ(1, ctx_->video_source_count);
  EXPECT_STREQ("vs", ctx_->video_sources[0].token);

  // What the peer received: device operations at the device address without
  // a UsernameToken, media operations at the rewritten media address with it.
  EXPECT_EQ("POST /onvif/device_service HTTP/1.1", RequestLine(0));
  // Request 0 is GetServices, a device operation.
  EXPECT_EQ(std::string::npos, Request(0).find("wsse:Security"));
  EXPECT_NE(std::string::npos, Request(0).find("<tds:GetServices>"));
  // Request 2 is GetVideoSources, the first media operation.
  EXPECT_EQ("POST /onvif/Media HTTP/1.1", RequestLine(2));
  EXPECT_NE(std::string::npos, Request(2).find("<wsse:Username>admin</wsse:Username>"));
  EXPECT_NE(std::string::npos, Request(6).find("<trt:ProfileToken>main</trt:ProfileToken>"));
  EXPECT_NE(std::string::npos, Request(7).find("<trt:ProfileToken>sub&amp;1</trt:ProfileToken>"));
}

TEST_F(OnvifOpsAsync, UnparsableAndEmptyRepliesStillPostTheirEvent) {
  // Replies in order: a 200 with a malformed envelope, a 200 with an empty body, and a 500 fault.
  Start({HttpReply(200, "<env:Envelope><broken"), HttpReply(200, ""),
         HttpReply(500, Envelope("<env:Fault/>"))});
  // A fresh context knows no media address: nothing is sent until one is learnt.
  EXPECT_EQ(-1, zronvif_dm_GetProfiles_async(ctx_));
  // Pointing the media address at the device address sends the media operations to the loopback
  // peer.
  std::strcpy(ctx_->media_service.address, ctx_->device_service.address);
  // Answered 200 but unreadable: posted as such (the device layer then takes
  // its path for a failed operation).
  EXPECT_EQ(ONVIF_STATUS_UNREADABLE, Run(zronvif_dm_GetProfiles_async, ZR_EV_GET_PROFILES));
  EXPECT_EQ(ONVIF_STATUS_UNREADABLE,
            Run(zronvif_dm_GetVideoSources_async, ZR_EV_GET_VIDEO_SOURCES));
  // Seeded to 3, so the next check shows that the failed GetAudioSources leaves the count at 0.
  ctx_->audio_source_count = 3;
  EXPECT_EQ(500, Run(zronvif_dm_GetAudioSources_async, ZR_EV_GET_AUDIO_SOURCES));
  EXPECT_EQ(0, ctx_->audio_source_count);
  // GetProfiles never parsed anything, so no channel was built.
  EXPECT_EQ(0, ctx_->channel_count);
}

// A recorded camera's replies served in the order the device layer asks.
TEST_F(OnvifOpsAsync, RecordedCameraThroughTheWholeSequence) {
  ZR_FIXTURES_OR_SKIP(dir, "");
  // Reply i answers connection i: the nine steps below, then GetStreamUri as the tenth.
  const char* ops[] = {"GetServices",          "GetServiceCapabilities",
                       "GetCapabilities",      "GetVideoSources",
                       "GetVideoEncoderConfigurations", "GetVideoSourceConfigurations",
                       "GetAudioSources",      "GetAudioEncoderConfigurations",
                       "GetProfiles",          "GetStreamUri"};
  std::vector<std::string> replies;
  for (const char* op : ops) {
    std::string body = ReadFile(dir + "/onvif/" + op + ".onvifnvt-hikvision-ptz.xml");
    ASSERT_FALSE(body.empty()) << op;
    replies.push_back(HttpReply(200, body));
  }
  Start(replies);
  // GetStreamUri is not in this table because it also takes a channel and a stream.
  const std::pair<int (*)(onvif_devctx*), int> steps[] = {
      {zronvif_dm_GetServices_async, ZR_EV_GET_SERVICES},
      {zronvif_dm_GetServiceCapabilities_async, ZR_EV_GET_SERVICE_CAPABILITIES},
      {zronvif_dm_GetCapabilities_async, ZR_EV_GET_CAPABILITIES},
      {zronvif_dm_GetVideoSources_async, ZR_EV_GET_VIDEO_SOURCES},
      {zronvif_dm_GetVideoEncoderConfigurations_async, ZR_EV_GET_VIDEO_ENCODER_CONFIGURATIONS},
      {zronvif_dm_GetVideoSourceConfigurations_async, ZR_EV_GET_VIDEO_SOURCE_CONFIGURATIONS},
      {zronvif_dm_GetAudioSources_async, ZR_EV_GET_AUDIO_SOURCES},
      {zronvif_dm_GetAudioEncoderConfigurations_async, ZR_EV_GET_AUDIO_ENCODER_CONFIGURATIONS},
      {zronvif_dm_GetProfiles_async, ZR_EV_GET_PROFILES},
  };
  // Streaming step.second tags a failing assertion with the event code of the step that failed.
  for (const auto& step : steps) ASSERT_EQ(200, Run(step.first, step.second)) << step.second;
  EXPECT_EQ(1, onvif_has_service(ctx_, ONVIF_SERVICE_PTZ));
  EXPECT_EQ(1, ctx_->caps.ip_filter);
  ASSERT_EQ(1, onvif_get_channel_count(ctx_));
  ASSERT_EQ(3, onvif_get_stream_count(ctx_, 0));
  EXPECT_EQ(1280, onvif_get_stream_width(ctx_, 0, 0));
  EXPECT_EQ(720, onvif_get_stream_height(ctx_, 0, 0));
  EXPECT_EQ(2, onvif_get_stream_video_codec(ctx_, 0, 0));
  EXPECT_EQ(0, onvif_get_stream_audio_codec(ctx_, 0, 0));
  EXPECT_EQ(1, onvif_get_stream_audio_channels(ctx_, 0, 0));
  // Stream 2 is the third profile. Its token, Profile_3, is checked in request 9.
  ASSERT_EQ(200, Run([](onvif_devctx* c) { return zronvif_dm_GetStreamUri_async(c, 0, 2); },
                     ZR_EV_GET_STREAM_URI));
  char uri[ONVIF_ADDRESS_SIZE] = {};
  ASSERT_EQ(0, onvif_get_stream_uri(ctx_, 0, 2, uri, sizeof uri));
  EXPECT_STREQ("rtsp://10.10.1.60:554/Streaming/Channels/3?transportmode=unicast&profile=Profile_3",
               uri);
  EXPECT_NE(std::string::npos,
            Request(9).find("<trt:ProfileToken>Profile_3</trt:ProfileToken>"));
}

}  // namespace
