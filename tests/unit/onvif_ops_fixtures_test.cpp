// Recorded replies of real cameras through the device and media readers:
// every file parses without a crash through every reader, and the fields the
// replies carry are read.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/onvif/onvif_operation.h"
#include "sdk/onvif/onvif_ops.h"
#include "sdk/onvif/onvif_reply.h"
#include "tests/support/test_env.h"
#include "tests/support/needs.h"

namespace {

// Runs recorded camera replies from a fixtures directory through the device and media reply
// readers. OnvifDir, AllFixtures and Fixture find and load the files. NewContext gives each case a
// fresh context, Read hands a body to one reader, and ExpectSane checks afterwards that the
// context's counts and strings stayed in bounds. A fixture name starts with the operation name and
// a dot, which is how files are paired with readers, and ReadSequence feeds one camera's replies
// in the order GetProfiles depends on. Every test skips when the directory is absent.
std::string OnvifDir() { return zrtest::FixturesDir("onvif"); }

// Wrapped in do/while(0) so the macro acts as a single statement even after an if; it skips the
// test when no fixtures directory was found.
#define SKIP_WITHOUT_FIXTURES()                                                           \
  do {                                                                                    \
    ZR_SKIP_MISSING_IF(OnvifDir().empty()) << zrtest::kFixturesAbsent;                  \
  } while (0)

using zrtest::ReadFile;

// A file that does not exist gives an empty body, which ReadSequence takes to mean the camera has
// no such reply.
std::string Fixture(const std::string& name) { return ReadFile(OnvifDir() + "/" + name); }

std::vector<std::string> AllFixtures() {
  std::vector<std::string> names;
  std::string dir = OnvifDir();
  if (DIR* d = dir.empty() ? nullptr : opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      // Only names longer than four characters that end in ".xml" count, which drops "." and "..".
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) names.push_back(name);
    }
    closedir(d);
  }
  // Sorting fixes the order, since readdir returns entries in no set order.
  std::sort(names.begin(), names.end());
  return names;
}

// A context as a device reached at 192.0.2.10:8080 has it; not registered
// (the readers do not need that).
std::unique_ptr<onvif_devctx> NewContext() {
  auto ctx = std::make_unique<onvif_devctx>();
  std::strcpy(ctx->host, "192.0.2.10");
  ctx->port = 8080;
  std::strcpy(ctx->device_service.address, "http://192.0.2.10:8080/onvif/device_service");
  return ctx;
}

int Read(onvif_devctx* ctx, const std::string& body, onvif_reply_reader reader) {
  return onvif_read_body(ctx, body.data(), body.size(), reader);
}

// The device and media operations of the operation table (the PTZ replies
// have tests of their own).
std::vector<const onvif_operation*> DeviceAndMediaOps() {
  size_t count = 0;
  const onvif_operation* ops = onvif_operations(&count);
  std::vector<const onvif_operation*> out;
  for (size_t i = 0; i < count; ++i)
    if (ops[i].service != OnvifService::kPtz) out.push_back(&ops[i]);
  return out;
}

// A text field counts as terminated when a NUL appears within its declared size.
bool Terminated(const char* field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

// Counts within their limits and every text field ends inside its field.
void ExpectSane(const onvif_devctx& c) {
  EXPECT_GE(c.video_source_count, 0);
  EXPECT_LE(c.video_source_count, ONVIF_MAX_VIDEO_SOURCES);
  EXPECT_LE(c.audio_source_count, ONVIF_MAX_AUDIO_SOURCES);
  EXPECT_LE(c.video_source_config_count, ONVIF_MAX_VIDEO_SOURCE_CONFIGS);
  EXPECT_LE(c.video_encoder_config_count, ONVIF_MAX_VIDEO_ENCODER_CONFIGS);
  EXPECT_LE(c.audio_encoder_config_count, ONVIF_MAX_AUDIO_ENCODER_CONFIGS);
  EXPECT_LE(c.channel_count, ONVIF_MAX_CHANNELS);
  for (const onvif_service* s : {&c.device_service, &c.media_service, &c.ptz_service,
                                 &c.events_service, &c.imaging_service, &c.analytics_service}) {
    EXPECT_TRUE(Terminated(s->address, sizeof s->address));
  }
  for (int i = 0; i < c.channel_count; ++i) {
    const onvif_channel& ch = c.channels[i];
    EXPECT_GE(ch.stream_count, 0);
    EXPECT_LE(ch.stream_count, ONVIF_MAX_STREAMS);
    for (int j = 0; j < ch.stream_count; ++j) {
      EXPECT_TRUE(Terminated(ch.streams[j].profile_token, ONVIF_TOKEN_SIZE));
      // Only the upper bound is checked, because an encoder reference that did not resolve is
      // stored as -1, which is below any count.
      EXPECT_LT(ch.streams[j].video_encoder_index, c.video_encoder_config_count);
      EXPECT_LT(ch.streams[j].audio_encoder_index, c.audio_encoder_config_count);
    }
  }
}

TEST(OnvifOpsFixtures, EveryReplyThroughEveryReaderWithoutCrash) {
  SKIP_WITHOUT_FIXTURES();
  std::vector<std::string> names = AllFixtures();
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    // The outer trace names the fixture and the inner one the operation, so a crash or failed
    // check points at the pair.
    SCOPED_TRACE(name);
    std::string body = Fixture(name);
    auto ctx = NewContext();
    for (const onvif_operation* op : DeviceAndMediaOps()) {
      SCOPED_TRACE(op->name);
      // Return values are ignored: a reply meant for another operation may fail. What matters is
      // that no reader crashes, and ExpectSane checks the context once all readers have run on it.
      Read(ctx.get(), body, op->read);
    }
    ExpectSane(*ctx);
  }
}

TEST(OnvifOpsFixtures, EachOperationsOwnRepliesAreRead) {
  SKIP_WITHOUT_FIXTURES();
  int checked = 0;
  for (const std::string& name : AllFixtures()) {
    for (const onvif_operation* op : DeviceAndMediaOps()) {
      const onvif_operation& r = *op;
      // rfind at position 0 is a prefix test; the trailing dot keeps an operation name from
      // matching files of a longer name that begins with it.
      if (name.rfind(std::string(r.name) + ".", 0) != 0) continue;
      SCOPED_TRACE(name);
      auto ctx = NewContext();
      // GetProfiles reads nothing without the sources it ties profiles to;
      // give it one whose token is in the file.
      if (r.read == onvif_read_GetProfiles) {
        // The camera part after the first dot is reused, e.g. "GetProfiles.agsh-mockup.xml" first
        // loads "GetVideoSources.agsh-mockup.xml".
        Read(ctx.get(), Fixture("GetVideoSources." + name.substr(name.find('.') + 1)),
             onvif_read_GetVideoSources);
      }
      // An empty list reads as "nothing found": the records stay.
      int expected = name == "GetAudioSources.easyonvif-gx728mf.xml" ? -1 : 0;
      EXPECT_EQ(expected, Read(ctx.get(), Fixture(name), r.read));
      ExpectSane(*ctx);
      ++checked;
    }
  }
  // The floor catches a naming change that would make the prefix test match nothing and let the
  // loop pass without checking anything.
  EXPECT_GT(checked, 50);
}

// No recorded answer of a real camera is taken for an unusable one: each has
// its operation's reply element and numbers where numbers go.
TEST(OnvifOpsFixtures, EveryRecordedAnswerIsReadable) {
  SKIP_WITHOUT_FIXTURES();
  size_t count = 0;
  const onvif_operation* ops = onvif_operations(&count);
  int checked = 0;
  for (const std::string& name : AllFixtures()) {
    for (size_t i = 0; i < count; ++i) {
      if (name.rfind(std::string(ops[i].name) + ".", 0) != 0) continue;
      SCOPED_TRACE(name);
      auto ctx = NewContext();
      const std::string body = Fixture(name);
      // onvif_read_answer takes the operation entry itself, so PTZ operations are covered here
      // too, and 0 is expected for every recorded answer.
      EXPECT_EQ(0, onvif_read_answer(ctx.get(), ops[i], body.data(), body.size()));
      ++checked;
    }
  }
  EXPECT_GT(checked, 50);
}

TEST(OnvifOpsFixtures, FaultsReadNothing) {
  SKIP_WITHOUT_FIXTURES();
  for (const std::string& name : AllFixtures()) {
    if (name.rfind("Fault-", 0) != 0) continue;
    SCOPED_TRACE(name);
    auto ctx = NewContext();
    // A full copy taken before the readers run; the memcmp below requires that the fault left
    // every byte of the context as it was.
    auto before = std::make_unique<onvif_devctx>(*ctx);
    for (const onvif_operation* op : DeviceAndMediaOps()) {
      const onvif_operation& r = *op;
      if (r.read == onvif_read_GetStreamUri) continue;  // empties the pending URI by design
      EXPECT_EQ(-1, Read(ctx.get(), Fixture(name), r.read)) << r.name;
    }
    EXPECT_EQ(0, std::memcmp(before.get(), ctx.get(), sizeof(onvif_devctx)));
  }
}

// ---- key fields, per camera ----------------------------------------------

struct VideoEncoderCase {
  // A fixture file and the values expected in the first configuration it yields; first_encoding is
  // compared with the numeric encoding the reader stores.
  const char* file;
  int count;
  int first_encoding;
  int first_width, first_height, first_frame_rate;
  const char* first_token;
};

TEST(OnvifOpsFixtures, VideoEncoderConfigurations) {
  SKIP_WITHOUT_FIXTURES();
  const VideoEncoderCase cases[] = {
      {"GetVideoEncoderConfigurations.onvifnvt-hikvision-ptz.xml", 3, 2, 1280, 720, 10,
       "VideoEncoderToken_1"},
      {"GetVideoEncoderConfigurations.onvifnvt-pelco.xml", 2, 2, 1920, 1080, 30, "0"},
      {"GetVideoEncoderConfigurations.onvifnvt-axis.xml", 8, 0, 1280, 720, 30, "0"},
      {"GetVideoEncoderConfigurations.agsh-mockup.xml", 1, 2, 1920, 1080, 5, "main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto ctx = NewContext();
    ASSERT_EQ(0, Read(ctx.get(), Fixture(c.file), onvif_read_GetVideoEncoderConfigurations));
    EXPECT_EQ(c.count, ctx->video_encoder_config_count);
    // Only the first configuration of each file is checked field by field; the count covers the
    // rest.
    const onvif_video_encoder_config& v = ctx->video_encoder_configs[0];
    EXPECT_STREQ(c.first_token, v.token);
    EXPECT_EQ(c.first_encoding, v.encoding);
    EXPECT_EQ(c.first_width, v.width);
    EXPECT_EQ(c.first_height, v.height);
    EXPECT_EQ(c.first_frame_rate, v.frame_rate_limit);
  }
}

TEST(OnvifOpsFixtures, PelcoSecondEncoderIsJpeg) {
  SKIP_WITHOUT_FIXTURES();
  auto ctx = NewContext();
  ASSERT_EQ(0, Read(ctx.get(), Fixture("GetVideoEncoderConfigurations.onvifnvt-pelco.xml"),
                    onvif_read_GetVideoEncoderConfigurations));
  // Encoding 0 is the value the parse tests get for a JPEG entry.
  EXPECT_STREQ("1", ctx->video_encoder_configs[1].token);
  EXPECT_EQ(0, ctx->video_encoder_configs[1].encoding);
  EXPECT_EQ(5, ctx->video_encoder_configs[1].frame_rate_limit);
  // Only a positive bitrate is required here, not a set value.
  EXPECT_GT(ctx->video_encoder_configs[0].bitrate_limit, 0);
}

TEST(OnvifOpsFixtures, AudioEncoderConfigurations) {
  SKIP_WITHOUT_FIXTURES();
  struct Case {
    const char* file;
    const char* token;
    int encoding, bitrate, sample_rate;
  } cases[] = {
      {"GetAudioEncoderConfigurations.onvifnvt-hikvision-ptz.xml", "MainAudioEncoderToken", 0, 64,
       8},
      {"GetAudioEncoderConfigurations.onvifnvt-pelco.xml", "0", 0, 64, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto ctx = NewContext();
    ASSERT_EQ(0, Read(ctx.get(), Fixture(c.file), onvif_read_GetAudioEncoderConfigurations));
    EXPECT_EQ(1, ctx->audio_encoder_config_count);
    EXPECT_STREQ(c.token, ctx->audio_encoder_configs[0].token);
    EXPECT_EQ(c.encoding, ctx->audio_encoder_configs[0].encoding);
    EXPECT_EQ(c.bitrate, ctx->audio_encoder_configs[0].bitrate);
    EXPECT_EQ(c.sample_rate, ctx->audio_encoder_configs[0].sample_rate);
  }
}

TEST(OnvifOpsFixtures, VideoSourcesAndConfigurations) {
  SKIP_WITHOUT_FIXTURES();
  struct Case {
    const char* camera;
    const char* source_token;
  } cases[] = {
      {"onvifnvt-hikvision-ptz", "VideoSource_1"},
      {"onvifnvt-pelco", "0"},
      {"onvifnvt-axis", "0"},
      {"agsh-mockup", "vidsrc0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.camera);
    auto ctx = NewContext();
    ASSERT_EQ(0, Read(ctx.get(), Fixture(std::string("GetVideoSources.") + c.camera + ".xml"),
                      onvif_read_GetVideoSources));
    EXPECT_EQ(1, ctx->video_source_count);
    EXPECT_STREQ(c.source_token, ctx->video_sources[0].token);
    // The source configuration must point back at the token GetVideoSources read, the text that
    // profiles are later matched against.
    ASSERT_EQ(0, Read(ctx.get(),
                      Fixture(std::string("GetVideoSourceConfigurations.") + c.camera + ".xml"),
                      onvif_read_GetVideoSourceConfigurations));
    ASSERT_GE(ctx->video_source_config_count, 1);
    EXPECT_STREQ(c.source_token, ctx->video_source_configs[0].source_token);
    EXPECT_GT(ctx->video_source_configs[0].width, 0);
    EXPECT_GT(ctx->video_source_configs[0].height, 0);
  }
}

TEST(OnvifOpsFixtures, AudioSourcesCarryChannels) {
  SKIP_WITHOUT_FIXTURES();
  auto ctx = NewContext();
  ASSERT_EQ(0, Read(ctx.get(), Fixture("GetAudioSources.onvifnvt-hikvision-ptz.xml"),
                    onvif_read_GetAudioSources));
  EXPECT_EQ(1, ctx->audio_source_count);
  EXPECT_STREQ("AudioSourceChannel1", ctx->audio_sources[0].token);
  EXPECT_EQ(1, ctx->audio_sources[0].channels);
}

TEST(OnvifOpsFixtures, StreamUrisAreKeptAsTheDeviceGivesThem) {
  SKIP_WITHOUT_FIXTURES();
  struct Case {
    const char* file;
    const char* uri;
  } cases[] = {
      {"GetStreamUri.onvifnvt-hikvision-ptz.xml",
       "rtsp://10.10.1.60:554/Streaming/Channels/3?transportmode=unicast&profile=Profile_3"},
      {"GetStreamUri.onvifnvt-pelco.xml", "rtsp://10.10.1.66/stream2_v"},
      {"GetStreamUri.agsh-mockup.xml", "rtsp://192.168.68.111/h264main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto ctx = NewContext();
    // pending_arg holds the target channel and then the stream as two ints, so the reply lands in
    // channels[1].streams[2].
    int pending[2] = {1, 2};  // channel 1, stream 2
    std::memcpy(ctx->pending_arg, pending, sizeof pending);
    ASSERT_EQ(0, Read(ctx.get(), Fixture(c.file), onvif_read_GetStreamUri));
    EXPECT_STREQ(c.uri, ctx->channels[1].streams[2].uri);
    EXPECT_STREQ("", ctx->channels[0].streams[0].uri);
  }
}

TEST(OnvifOpsFixtures, GetServicesAddressesAreRewrittenToTheReachedHost) {
  SKIP_WITHOUT_FIXTURES();
  auto ctx = NewContext();
  ASSERT_EQ(0, Read(ctx.get(), Fixture("GetServices.onvifnvt-hikvision-ptz.xml"),
                    onvif_read_GetServices));
  // Every address takes the reached host and port from NewContext and keeps only the path the
  // device reported.
  EXPECT_STREQ("http://192.0.2.10:8080/onvif/device_service", ctx->device_service.address);
  EXPECT_STREQ("http://192.0.2.10:8080/onvif/Media", ctx->media_service.address);
  EXPECT_STREQ("http://192.0.2.10:8080/onvif/Events", ctx->events_service.address);
  EXPECT_STREQ("http://192.0.2.10:8080/onvif/PTZ", ctx->ptz_service.address);
  EXPECT_STREQ("http://192.0.2.10:8080/onvif/Imaging", ctx->imaging_service.address);
  EXPECT_STREQ("http://192.0.2.10:8080/onvif/DeviceIO", ctx->deviceio_address);
  // GetServices learns addresses only; the flags are GetCapabilities' to set.
  EXPECT_EQ(0, ctx->media_service.flag);
  EXPECT_EQ(0, ctx->ptz_service.flag);
}

TEST(OnvifOpsFixtures, GetCapabilitiesSetsFlagsAndDeviceCapabilities) {
  SKIP_WITHOUT_FIXTURES();
  auto ctx = NewContext();
  ASSERT_EQ(0, Read(ctx.get(), Fixture("GetCapabilities.go2rtc-dahua.xml"),
                    onvif_read_GetCapabilities));
  EXPECT_STREQ("http://192.0.2.10:8080/onvif/media_service", ctx->media_service.address);
  EXPECT_STREQ("http://192.0.2.10:8080/onvif/analytics_service", ctx->analytics_service.address);
  EXPECT_EQ(1, ctx->media_service.flag);
  EXPECT_EQ(1, ctx->events_service.flag);
  EXPECT_EQ(1, ctx->imaging_service.flag);
  EXPECT_EQ(1, ctx->analytics_service.flag);
  EXPECT_EQ(0, ctx->ptz_service.flag);  // this camera reports no PTZ service
  // The device capabilities are read from the Device section of the same reply.
  EXPECT_EQ(1, ctx->caps.discovery_bye);
  EXPECT_EQ(1, ctx->caps.system_logging);
  EXPECT_EQ(1, ctx->caps.http_firmware_upgrade);
  EXPECT_EQ(0, ctx->caps.ip_filter);
  EXPECT_EQ(2, ctx->caps.input_connectors);
  EXPECT_EQ(1, ctx->caps.relay_outputs);

  auto hik = NewContext();
  ASSERT_EQ(0, Read(hik.get(), Fixture("GetCapabilities.onvifnvt-hikvision-ptz.xml"),
                    onvif_read_GetCapabilities));
  EXPECT_EQ(1, hik->ptz_service.flag);
  EXPECT_STREQ("http://192.0.2.10:8080/onvif/PTZ", hik->ptz_service.address);
  EXPECT_EQ(1, hik->caps.dhcp_v6);  // under Network/Extension/Extension
}

TEST(OnvifOpsFixtures, GetServiceCapabilitiesAttributes) {
  SKIP_WITHOUT_FIXTURES();
  auto ctx = NewContext();
  ASSERT_EQ(0, Read(ctx.get(), Fixture("GetServiceCapabilities.easyonvif-sunba.xml"),
                    onvif_read_GetServiceCapabilities));
  // The attributes of this reply fill the same caps fields that GetCapabilities fills, each as 0
  // or 1.
  EXPECT_EQ(1, ctx->caps.ip_version6);
  EXPECT_EQ(0, ctx->caps.ip_filter);
  EXPECT_EQ(1, ctx->caps.ntp);
  EXPECT_EQ(1, ctx->caps.tls1_2);
  EXPECT_EQ(0, ctx->caps.tls1_0);
  EXPECT_EQ(1, ctx->caps.http_digest);
  EXPECT_EQ(1, ctx->caps.username_token);
  EXPECT_EQ(1, ctx->caps.discovery_resolve);
  EXPECT_EQ(1, ctx->caps.system_backup);
  EXPECT_EQ(0, ctx->caps.firmware_upgrade);
}

// The whole media sequence of one camera into one context.
void ReadSequence(onvif_devctx* ctx, const std::string& camera) {
  // Order matters: GetProfiles resolves tokens against the sources, encoder configurations and PTZ
  // nodes already in the context, so those steps come first.
  const std::pair<const char*, onvif_reply_reader> steps[] = {
      {"GetVideoSources.", onvif_read_GetVideoSources},
      {"GetVideoEncoderConfigurations.", onvif_read_GetVideoEncoderConfigurations},
      {"GetVideoSourceConfigurations.", onvif_read_GetVideoSourceConfigurations},
      {"GetAudioSources.", onvif_read_GetAudioSources},
      {"GetAudioEncoderConfigurations.", onvif_read_GetAudioEncoderConfigurations},
      {"PTZ.GetNodes.", nullptr},
      {"GetProfiles.", onvif_read_GetProfiles},
  };
  for (const auto& step : steps) {
    std::string body = Fixture(step.first + camera + ".xml");
    // A camera that has no reply file for a step skips that step.
    if (body.empty()) continue;
    if (step.second) {
      Read(ctx, body, step.second);
    } else {
      // The PTZ node tokens GetProfiles ties channels to (read by the PTZ
      // operations; only the tokens matter here).
      XmlReply reply;
      ASSERT_EQ(0, reply.parse(body.data(), body.size()));
      xmlXPathObjectPtr nodes = xpath_eval(reply.xpath(), "//tptz:PTZNode");
      // The count is capped at ONVIF_MAX_PTZ_NODES so the copies below stay inside ptz_nodes.
      ctx->ptz_node_count = std::min(xpath_node_count(nodes), ONVIF_MAX_PTZ_NODES);
      for (int i = 0; i < ctx->ptz_node_count; ++i) {
        // Each node's token attribute is copied with the field size as its bound.
        xpath_node_copy_string(xpath_node_at(nodes, i), reply.xpath(), "@token",
                               ctx->ptz_nodes[i].token, ONVIF_TOKEN_SIZE);
      }
      // nodes may be null when the expression selects nothing usable, hence the check.
      if (nodes) xmlXPathFreeObject(nodes);
    }
  }
}

TEST(OnvifOpsFixtures, HikvisionProfilesMakeOneChannelWithThreeStreams) {
  SKIP_WITHOUT_FIXTURES();
  auto ctx = NewContext();
  ctx->channels[0].ptz_node_index = 7;  // GetProfiles replaces it
  ReadSequence(ctx.get(), "onvifnvt-hikvision-ptz");
  ASSERT_EQ(1, ctx->channel_count);
  const onvif_channel& ch = ctx->channels[0];
  ASSERT_EQ(3, ch.stream_count);
  const char* tokens[] = {"Profile_1", "Profile_2", "Profile_3"};
  for (int j = 0; j < 3; ++j) {
    EXPECT_STREQ(tokens[j], ch.streams[j].profile_token);
    EXPECT_EQ(j, ch.streams[j].video_encoder_index);
    EXPECT_EQ(0, ch.streams[j].audio_encoder_index);
  }
  // A value other than the preset 7 shows that GetProfiles wrote the node index.
  EXPECT_EQ(0, ch.ptz_node_index);
}

TEST(OnvifOpsFixtures, ProfilesOfOtherCameras) {
  SKIP_WITHOUT_FIXTURES();
  // Axis lists more than eight encoder configurations: the profile's
  // "default_1_h264" is beyond those kept, so its index is -1.
  auto axis = NewContext();
  ReadSequence(axis.get(), "onvifnvt-axis");
  ASSERT_EQ(1, axis->channel_count);
  ASSERT_GE(axis->channels[0].stream_count, 2);
  // -1 marks a reference that matched no kept configuration.
  EXPECT_EQ(-1, axis->channels[0].streams[0].video_encoder_index);
  EXPECT_EQ(-1, axis->channels[0].streams[0].audio_encoder_index);
  EXPECT_EQ(0, axis->channels[0].ptz_node_index);  // node "1" is the first node

  auto mock = NewContext();
  ReadSequence(mock.get(), "agsh-mockup");
  ASSERT_EQ(1, mock->channel_count);
  ASSERT_EQ(1, mock->channels[0].stream_count);
  EXPECT_EQ(0, mock->channels[0].streams[0].video_encoder_index);
  EXPECT_EQ(0, mock->channels[0].ptz_node_index);

  auto pelco = NewContext();
  ReadSequence(pelco.get(), "onvifnvt-pelco");
  ASSERT_EQ(1, pelco->channel_count);
  EXPECT_GE(pelco->channels[0].stream_count, 1);
  // This camera is only required to have a first stream that resolved to some encoder
  // configuration.
  EXPECT_GE(pelco->channels[0].streams[0].video_encoder_index, 0);
}

}  // namespace
