// The configuration sequence against cameras that answer 200 with something
// the sequence cannot use: entity blow-ups, empty SOAP bodies, text where a
// number goes, a stream address longer than its field. Each takes the path
// of a failed operation and the sequence ends; the other devices go on as if
// nothing happened. Also: the library prints nothing on the application's
// standard output or error while it configures.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sdk/device/dev_map.h"
#include "sdk/onvif/onvif_getters.h"
#include "tests/support/device_layer_test.h"
#include "tests/support/hostile_xml.h"
#include "tests/support/test_env.h"
#include "tests/support/trace_capture.h"

namespace {

using zrtest::DevEvent;
using zrtest::SimCam;
using zrtest::SoapEnvelope;

class DeviceHostile : public zrtest::DeviceLayerTest {
protected:
  void SetUp() override {
    char dir[] = "/tmp/zr_hostile_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    DeviceLayerTest::SetUp();
  }
  void TearDown() override {
    DeviceLayerTest::TearDown();
    for (const std::string& f : files_) unlink(f.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }

  // A file the simulated camera sends as the body of its answer.
  std::string BodyFile(const std::string& body) {
    const std::string path = dir_ + "/reply" + std::to_string(files_.size()) + ".xml";
    std::ofstream(path, std::ios::binary) << body;
    files_.push_back(path);
    return path;
  }
  // A camera that answers the operation once with `body` (status 200).
  SimCam& StartHostileCam(const std::string& op, const std::string& body) {
    return StartCam({"--fault", op + ":file=" + BodyFile(body) + ",times=1"});
  }

  std::string dir_;
  std::vector<std::string> files_;
};

// The event of `code` that came first, if any.
const DevEvent* First(const std::vector<DevEvent>& events, int code) {
  for (const DevEvent& e : events)
    if (e.code == code) return &e;
  return nullptr;
}

TEST_F(DeviceHostile, UnusableAnswersAreRetriedAndTheSequenceEnds) {
  const std::string audio_two_channels =
      "<trt:GetAudioSourcesResponse><trt:AudioSources token=\"a\"><tt:Channels>two</tt:Channels>"
      "</trt:AudioSources></trt:GetAudioSourcesResponse>";
  struct Case {
    const char* name;
    const char* op;
    int code;
    std::string body;
  } cases[] = {
      {"empty body after services", "GetCapabilities", 1003, SoapEnvelope("")},
      {"empty body for the profiles", "GetProfiles", 10202, SoapEnvelope("")},
      {"text where a number goes", "GetAudioSources", 10601, SoapEnvelope(audio_two_channels)},
      {"quadratic entity blow-up", "GetCapabilities", 1003,
       zrtest::SoapEnvelopeWithAttack(
           zrtest::EntityAttack::kQuadratic,
           "<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Media><tt:XAddr>",
           "</tt:XAddr></tt:Media></tds:Capabilities></tds:GetCapabilitiesResponse>")},
      {"billion laughs", "GetVideoSources", 10301,
       zrtest::SoapEnvelopeWithAttack(zrtest::EntityAttack::kBillionLaughs,
                                      "<trt:GetVideoSourcesResponse><trt:VideoSources token=\"",
                                      "\"/></trt:GetVideoSourcesResponse>")},
      {"external entity", "GetProfiles", 10202,
       zrtest::SoapEnvelopeWithAttack(zrtest::EntityAttack::kExternal,
                                      "<trt:GetProfilesResponse><trt:Profiles token=\"",
                                      "\"/></trt:GetProfilesResponse>")},
  };
  std::vector<ZRHandle> hostile;
  for (const Case& c : cases) {
    SimCam& cam = StartHostileCam(c.op, c.body);
    hostile.push_back(Open(cam));
    ASSERT_NE(hostile.back(), 0) << c.name;
  }
  SimCam& fair = StartCam();
  const long rss_before = zrtest::ProcessPeakRssKb();
  const ZRHandle fair_handle = Open(fair);
  ASSERT_NE(fair_handle, 0);

  // The fair camera is not held up by the others.
  ASSERT_TRUE(log_.WaitCode(fair_handle, 80001, 30000));
  EXPECT_EQ(ONVIF_EASY_GetVideoSourceCount(fair_handle), 2);
  for (size_t i = 0; i < hostile.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // The failure is reported, the operation is asked again (the camera then
    // answers as it should) and the configuration completes.
    ASSERT_TRUE(log_.WaitCode(hostile[i], 80001, 40000));
    const std::vector<DevEvent> events = log_.Of(hostile[i]);
    const DevEvent* failed = First(events, c.code);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->status, -1);
    EXPECT_EQ(failed->text, "retry cmd");
    EXPECT_EQ(cams_[i]->WaitLogLines(c.op, 2, 5000).size(), 2u);
    EXPECT_EQ(ONVIF_EASY_GetVideoSourceCount(hostile[i]), 2);
  }
  // Expanded, the blow-ups would have taken gigabytes.
  EXPECT_LT(zrtest::ProcessPeakRssKb() - rss_before, 128 * 1024);
}

// Answers that leave the device without its media address: the next
// request cannot be sent, and each failed send is reported ("retry cmd",
// -1) as an unreadable answer is, every 5 s, until a new configuration.
TEST_F(DeviceHostile, AnswersWithEmptyElementsAreReportedNotDropped) {
  SimCam& cam = StartCam(
      {"--fault",
       "GetServices:file=" + BodyFile(SoapEnvelope("<tds:GetServicesResponse></tds:GetServicesResponse>")) +
           ",times=1",
       "--fault",
       "GetCapabilities:file=" +
           BodyFile(SoapEnvelope("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device><tt:XAddr>"
                                 "</tt:XAddr></tt:Device><tt:Media><tt:XAddr></tt:XAddr></tt:Media>"
                                 "</tds:Capabilities></tds:GetCapabilitiesResponse>")) +
           ",times=1"});
  const ZRHandle h = Open(cam);
  ASSERT_NE(h, 0);
  const auto retries = [h](const std::vector<DevEvent>& events) {
    size_t n = 0;
    for (const DevEvent& e : events)
      n += e.handle == h && e.code == 10301 && e.status == -1 && e.text == "retry cmd";
    return n;
  };
  ASSERT_TRUE(log_.WaitFor([&](const std::vector<DevEvent>& events) { return retries(events) >= 2; }, 20000));
  const std::vector<DevEvent> events = log_.Of(h);
  const DevEvent* answered = First(events, 1003);
  ASSERT_NE(answered, nullptr);
  EXPECT_EQ(answered->status, 200);
  EXPECT_EQ(cam.LogLines("GetVideoSources").size(), 0u) << "nothing could be sent";
  // A new configuration learns the addresses and completes.
  const size_t mark = log_.Size();
  ONVIF_EASY_GetDevConfig(h);
  EXPECT_TRUE(log_.WaitCode(h, 80001, 30000, mark));
}

TEST_F(DeviceHostile, StreamAddressLongerThanItsFieldIsRefused) {
  const std::string long_uri = "rtsp://127.0.0.1:8554/" + std::string(10 * 1024, 'x');
  SimCam& cam = StartHostileCam("GetStreamUri", SoapEnvelope("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>" +
                                                      long_uri +
                                                      "</tt:Uri></trt:MediaUri></trt:GetStreamUriResponse>"));
  const ZRHandle h = Open(cam);
  ASSERT_NE(h, 0);
  ASSERT_TRUE(log_.WaitCode(h, 80001, 30000));
  std::vector<std::string> texts;
  std::vector<int> statuses;
  for (const DevEvent& e : log_.Of(h)) {
    if (e.code != 11501) continue;
    texts.push_back(e.text);
    statuses.push_back(e.status);
  }
  // The first stream's answer was the long one: a failure and no text; the
  // sequence went on with the others.
  EXPECT_EQ(statuses, (std::vector<int>{-1, 200, 200, 200}));
  EXPECT_EQ(texts, (std::vector<std::string>{"", "0|1|rtsp://127.0.0.1:8554/ch1/sub",
                                             "1|0|rtsp://127.0.0.1:8554/ch2/main",
                                             "1|1|rtsp://127.0.0.1:8554/ch2/sub"}));
  char uri[ONVIF_ADDRESS_SIZE] = "unchanged";
  {
    DevMapLock hold;
    ASSERT_EQ(onvif_get_stream_uri(dev_context(h), 0, 0, uri, sizeof uri), 0);
  }
  EXPECT_STREQ(uri, "");  // unset
  EXPECT_EQ(cam.WaitLogLines("GetStreamUri", 4, 5000).size(), 4u);
}

TEST_F(DeviceHostile, ConfigurationPrintsNothingOnTheApplicationsOutput) {
  SimCam& cam = StartHostileCam("GetProfiles", SoapEnvelope(""));  // a "No result" path or two
  zrtest::TraceCapture trace;
  fflush(stdout);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const ZRHandle h = Open(cam);
  const bool done = h != 0 && log_.WaitCode(h, 80001, 30000);
  fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  // What the helpers say went to the debug output, one line each.
  EXPECT_TRUE(trace.Has("No result"));
  for (const std::string& line : trace.lines()) EXPECT_EQ(line.find('\n'), std::string::npos);
}

}  // namespace
