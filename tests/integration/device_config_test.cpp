// The device layer against the simulated camera: the configuration sequence,
// its events and retries, stream parameters, reachability, release paths.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sdk/device/dev_map.h"
#include "sdk/device/device.h"
#include "sdk/onvif/onvif_manager.h"
#include "tests/support/device_layer_test.h"
#include "tests/support/device_simcam.h"
#include "tests/support/wait_until.h"

namespace {

using zrtest::DevEvent;
using zrtest::EventLog;
using zrtest::SimCam;
using zrtest::WaitUntil;

// The handle the callback releases on release_on_code; kNextDevice for the
// device about to be opened (its first events may come before Open returns).
constexpr intptr_t kNextDevice = -1;
std::atomic<intptr_t> release_target{0};
std::atomic<int> release_on_code{0};
std::atomic<int> released_in_callback{0};
// A device the callback never releases (the witness of AwaitLaterReports,
// whose own later reports carry the same codes).
std::atomic<intptr_t> never_release{0};

void OnEvent(void* user, ZRHandle handle, int code, int status, int, const void* data,
             int length) {
  static_cast<EventLog*>(user)->Add(handle, code, status, data, length);
  const intptr_t target = release_target.load();
  if (handle != never_release.load() && (handle == target || target == kNextDevice) &&
      code == release_on_code.load()) {
    ONVIF_EASY_ReleaseDevConnect(handle);
    released_in_callback++;
  }
}

// The codes of a handle's events. The probe's first 60000 comes from the
// poll thread and the reply handler's from the ONVIF event thread, so the two
// may arrive either side of 1001: they are put first.
std::vector<int> SequenceCodes(const std::vector<DevEvent>& events) {
  std::vector<int> codes;
  for (auto& e : events) codes.push_back(e.code);
  if (codes.size() >= 3 && codes[0] == 60000 && codes[1] == 1001 && codes[2] == 60000)
    std::swap(codes[1], codes[2]);
  return codes;
}

class DeviceConfig : public zrtest::DeviceLayerTest {
protected:
  void SetUp() override {
    release_target = 0;
    release_on_code = 0;
    released_in_callback = 0;
    never_release = 0;
    callback_ = &OnEvent;
    DeviceLayerTest::SetUp();
  }

  // A second device on the test's camera, configured, for AwaitLaterReports;
  // while it is open no other device gets its handle.
  ZRHandle OpenWitness(const SimCam& cam) {
    ZRHandle witness = Open(cam);
    EXPECT_NE(witness, 0);
    EXPECT_TRUE(log_.WaitCode(witness, 80001, 30000));
    return witness;
  }
  // Returns once both threads that report device events have gone past the
  // moment of the call: the witness, configured again, gets replies through
  // the poll thread's sends and the ONVIF event thread, and its GetProfiles
  // reaches the camera after any request of a device released before the
  // call, and is answered with the same delay.
  void AwaitLaterReports(ZRHandle witness) {
    const size_t mark = log_.Size();
    ONVIF_EASY_GetDevConfig(witness);
    ASSERT_TRUE(log_.WaitCode(witness, 80000, 30000, mark));
  }
};

const std::vector<int> kFullSequence = {60000, 60000, 1001,  1002,  1003,  10301, 10501,
                                        10502, 10601, 10701, 20101, 20201, 20203, 10202,
                                        80000, 11501, 11501, 11501, 11501, 80001};

TEST_F(DeviceConfig, FullSequenceEndsWithEveryStreamAddress) {
  SimCam& cam = StartCam({"--rtsp-port", "8554"});
  ZRHandle h = Open(cam);
  ASSERT_NE(h, 0);
  ASSERT_TRUE(log_.WaitCode(h, 80001, 30000));
  auto events = log_.Of(h);
  EXPECT_EQ(SequenceCodes(events), kFullSequence);
  std::vector<std::string> uris;
  for (auto& e : events) {
    if (e.code == 11501) {
      EXPECT_EQ(e.status, 200);
      uris.push_back(e.text);
    }
  }
  EXPECT_EQ(uris, (std::vector<std::string>{"0|0|rtsp://127.0.0.1:8554/ch1/main",
                                            "0|1|rtsp://127.0.0.1:8554/ch1/sub",
                                            "1|0|rtsp://127.0.0.1:8554/ch2/main",
                                            "1|1|rtsp://127.0.0.1:8554/ch2/sub"}));
  EXPECT_EQ(dev_get_config_state(h), DEV_CONFIG_DONE);
}

TEST_F(DeviceConfig, StreamParametersMatchTheCameraModel) {
  SimCam& cam = StartCam({"--streams", "3"});
  ZRHandle h = Open(cam);
  ASSERT_NE(h, 0);
  ASSERT_TRUE(log_.WaitCode(h, 80001, 30000));
  EXPECT_EQ(ONVIF_EASY_GetVideoSourceCount(h), 2);
  EXPECT_EQ(ONVIF_EASY_GetVideoStreamCount(h, 0), 3);
  EXPECT_EQ(ONVIF_EASY_GetVideoStreamCount(h, 1), 3);
  EXPECT_EQ(ONVIF_EASY_GetVideoStreamCount(h, 2), -1);

  struct Want {
    int source, stream, width, height, fps;
  };
  for (Want w : {Want{0, 0, 1920, 1080, 25}, Want{0, 1, 640, 360, 15}, Want{1, 2, 352, 288, 10}}) {
    ZRCliStreamParams p;
    p.reserved = 77;
    ASSERT_EQ(ONVIF_EASY_GetStreamParams(h, w.source, w.stream, &p), 0);
    EXPECT_EQ(p.reserved, 77);
    EXPECT_EQ(p.width, w.width);
    EXPECT_EQ(p.height, w.height);
    EXPECT_EQ(p.frame_rate, w.fps);
    EXPECT_EQ(p.video_codec, 1);  // H264
    EXPECT_EQ(p.audio_encoding, 0);  // G711
    EXPECT_EQ(p.audio_sample_rate, 8000);
    EXPECT_EQ(p.audio_bitrate, 64);
    EXPECT_EQ(p.audio_channels, 1);
  }
  // Out of range: -1 everywhere except the video codec (0); the first field is left.
  ZRCliStreamParams p;
  p.reserved = 5;
  EXPECT_EQ(ONVIF_EASY_GetStreamParams(h, 0, 3, &p), 0);
  EXPECT_EQ(p.reserved, 5);
  EXPECT_EQ(p.width, -1);
  EXPECT_EQ(p.height, -1);
  EXPECT_EQ(p.frame_rate, -1);
  EXPECT_EQ(p.video_codec, 0);
  EXPECT_EQ(p.audio_encoding, -1);
  EXPECT_EQ(p.audio_sample_rate, -1);
  EXPECT_EQ(p.audio_bitrate, -1);
  EXPECT_EQ(p.audio_channels, -1);

  ONVIF_EASY_ReleaseDevConnect(h);
  Forget(h);
  EXPECT_EQ(ONVIF_EASY_GetVideoSourceCount(h), -1);
  EXPECT_EQ(ONVIF_EASY_GetVideoStreamCount(h, 0), 0);
}

TEST_F(DeviceConfig, RefusalReportsAndStopsTheSequence) {
  SimCam& cam = StartCam({"--fault", "GetVideoEncoderConfigurations:status=400"});
  ZRHandle h = Open(cam);
  ASSERT_NE(h, 0);
  ASSERT_TRUE(log_.WaitCode(h, 10501, 20000));
  // The refusal leaves the operation answered; the poll thread's next pass
  // makes it idle. A sequence that went on, or a retry, would hold an operation.
  EXPECT_TRUE(WaitUntil([&] { return dev_get_current_op(h) == 0; }, 5000));
  auto events = log_.Of(h);
  std::vector<int> want = {60000, 60000, 1001, 1002, 1003, 10301, 50001, 10501};
  EXPECT_EQ(SequenceCodes(events), want);
  EXPECT_EQ(events[6].status, 400);
  EXPECT_EQ(events[7].status, 400);
  EXPECT_EQ(dev_get_config_state(h), DEV_CONFIG_RUNNING);
  EXPECT_EQ(dev_get_current_op(h), 0);  // idle
  EXPECT_EQ(cam.WaitLogLines("GetVideoEncoderConfigurations", 1, 5000).size(), 1u);
}

// A wrong password, as cameras answer it: refused with 400 (reported by
// 50001, the sequence stops) or answered 401, which is taken as any other
// failure: the operation is reported "retry cmd" and sent again about every
// 5 s, with no final event.
TEST_F(DeviceConfig, WrongPasswordRefusedWith400StopsAnd401RetriesEvery5s) {
  struct Case {
    const char* status;
    bool refused;
  };
  for (const Case& c : {Case{"400", true}, Case{"401", false}}) {
    SCOPED_TRACE(c.status);
    SimCam& cam = StartCam({"--password", "not-admin", "--auth-fail-status", c.status});
    const size_t mark = log_.Size();  // the second device may get the first one's handle
    ZRHandle h = Open(cam);
    ASSERT_NE(h, 0);
    // The device service asks for no credentials; the media service's first
    // operation, GetVideoSources, is the first refused.
    auto sources = [&](size_t n) {
      return log_.WaitFor(
          [&](const std::vector<DevEvent>& all) {
            size_t k = 0;
            for (size_t i = mark; i < all.size(); ++i) k += all[i].handle == h && all[i].code == 10301;
            return k >= n;
          },
          20000);
    };
    ASSERT_TRUE(sources(1));
    const auto first = std::chrono::steady_clock::now();
    if (c.refused) {
      EXPECT_TRUE(WaitUntil([&] { return dev_get_current_op(h) == 0; }, 5000));
      std::vector<int> want = {60000, 60000, 1001, 1002, 1003, 50001, 10301};
      auto events = log_.Of(h, mark);
      EXPECT_EQ(SequenceCodes(events), want);
      EXPECT_EQ(events.back().status, 400);
      EXPECT_EQ(cam.WaitLogLines("GetVideoSources", 1, 5000).size(), 1u);
    } else {
      ASSERT_TRUE(sources(2)) << "not sent again";
      const double apart =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
      EXPECT_GT(apart, 4.0);
      EXPECT_LT(apart, 15.0);
      std::vector<int> want = {60000, 60000, 1001, 1002, 1003, 10301, 10301};
      auto events = log_.Of(h, mark);
      EXPECT_EQ(SequenceCodes(events), want) << "a 401 is no refusal: no 50001";
      for (size_t i = 5; i < events.size(); ++i) {
        EXPECT_EQ(events[i].status, -1);
        EXPECT_EQ(events[i].text, "retry cmd");
      }
      EXPECT_GE(cam.WaitLogLines("GetVideoSources", 2, 5000).size(), 2u);
    }
    ONVIF_EASY_ReleaseDevConnect(h);
    Forget(h);
  }
}

TEST_F(DeviceConfig, ServerErrorsRetryOrSkipAudio) {
  SimCam& cam = StartCam({"--fault", "GetVideoSources:status=503,times=1", "--fault",
                          "GetAudioSources:status=503"});
  ZRHandle h = Open(cam);
  ASSERT_NE(h, 0);
  ASSERT_TRUE(log_.WaitCode(h, 80001, 30000));
  auto events = log_.Of(h);
  // The audio part is skipped together with PTZ: GetProfiles follows at once.
  std::vector<int> want = {60000, 60000, 1001,  1002,  1003, 10301, 10301,
                           10501, 10502, 10601, 10202, 80000, 11501, 11501, 11501, 11501,
                           80001};
  EXPECT_EQ(SequenceCodes(events), want);
  EXPECT_EQ(events[5].status, -1);
  EXPECT_EQ(events[5].text, "retry cmd");
  EXPECT_EQ(events[6].status, 200);
  EXPECT_EQ(events[9].status, 503);  // audio skipped, status as answered
  EXPECT_EQ(cam.WaitLogLines("GetVideoSources", 2, 5000).size(), 2u);
  EXPECT_EQ(cam.LogLines("GetAudioEncoderConfigurations").size(), 0u);
  EXPECT_EQ(cam.LogLines("GetNodes").size(), 0u);
}

TEST_F(DeviceConfig, GetDevConfigRestartsAtGetServices) {
  SimCam& cam = StartCam();
  ZRHandle h = Open(cam);
  ASSERT_NE(h, 0);
  ASSERT_TRUE(log_.WaitCode(h, 80001, 30000));
  size_t mark = log_.Size();
  ONVIF_EASY_GetDevConfig(h);
  ASSERT_TRUE(log_.WaitCode(h, 80001, 30000, mark));
  auto all = log_.Of(h);
  std::vector<DevEvent> again(all.begin() + static_cast<long>(mark), all.end());
  std::vector<int> want(kFullSequence.begin() + 1, kFullSequence.end());
  EXPECT_EQ(SequenceCodes(again), want);
  EXPECT_EQ(cam.WaitLogLines("GetServices", 2, 5000).size(), 2u);
}

TEST_F(DeviceConfig, UnreachableDeviceResumesWhenBack) {
  SimCam& cam = StartCam();
  SimCam& other = StartCam();
  ZRHandle h = Open(cam);
  ASSERT_NE(h, 0);
  ASSERT_TRUE(log_.WaitCode(h, 80001, 30000));
  size_t mark = log_.Size();
  cam.GoAway();
  // Noticed within one probe period plus the connect time-out.
  ASSERT_TRUE(log_.WaitCode(h, 60001, 15000, mark));
  ONVIF_EASY_GetDevConfig(h);
  // A pass of the poll thread that began after the call has looked at h:
  // a pass holds the device table throughout, and the first report of a
  // device opened now comes from such a pass.
  ZRHandle marker = Open(other);
  ASSERT_NE(marker, 0);
  ASSERT_TRUE(log_.WaitCode(marker, 60000, 10000));
  ONVIF_EASY_ReleaseDevConnect(marker);
  Forget(marker);
  EXPECT_EQ(dev_get_request_state(h), DEV_REQ_SEND);  // GetServices waits for the probe
  size_t back = log_.Size();
  cam.ComeBack();
  ASSERT_TRUE(log_.WaitCode(h, 60000, 10000, back));
  ASSERT_TRUE(log_.WaitCode(h, 80001, 30000, back));
  auto gone = log_.Of(h, mark);
  EXPECT_EQ(gone[0].code, 60001);
  auto resumed = log_.Of(h, back);
  ASSERT_GE(resumed.size(), 3u);
  EXPECT_EQ(resumed[0].code, 60000);
  EXPECT_EQ(resumed[1].code, 60000);  // GetServices answered
  EXPECT_EQ(resumed[2].code, 1001);
}

TEST_F(DeviceConfig, ClosedPortReportsUnreachableOnce) {
  SimCam& cam = StartCam();
  cam.GoAway();
  ZRHandle h = Open(cam);
  ASSERT_NE(h, 0);
  ASSERT_TRUE(log_.WaitCode(h, 60001, 8000));
  // Nothing was read of a device never reached: no sources, so none in range.
  EXPECT_EQ(ONVIF_EASY_GetVideoSourceCount(h), 0);
  EXPECT_EQ(ONVIF_EASY_GetVideoStreamCount(h, 0), -1);
  // One more probe, from its start to its end, finds the port still closed.
  ASSERT_TRUE(WaitUntil([&] { return dev_get_probe_state(h) != DEV_PROBE_DONE; }, 15000));
  ASSERT_TRUE(WaitUntil([&] { return dev_get_probe_state(h) == DEV_PROBE_DONE; }, 15000));
  auto events = log_.Of(h);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(cam.LogLines("GetServices").size(), 0u);
  cam.ComeBack();
  ASSERT_TRUE(log_.WaitCode(h, 80001, 40000));
}

TEST_F(DeviceConfig, ReleaseDuringTheSequenceIsClean) {
  SimCam& cam = StartCam({"--fault", "GetProfiles:delay_ms=300"});
  const ZRHandle witness = OpenWitness(cam);
  for (int code : {0, 60000, 1002, 10501, 10202}) {
    ZRHandle h = Open(cam);
    ASSERT_NE(h, 0);
    if (code) {
      ASSERT_TRUE(log_.WaitCode(h, code, 20000)) << code;
    }
    ONVIF_EASY_ReleaseDevConnect(h);
    Forget(h);
    size_t n = log_.Of(h).size();
    AwaitLaterReports(witness);
    EXPECT_EQ(log_.Of(h).size(), n) << "events after release, stage " << code;
    EXPECT_EQ(dev_map_find(h), nullptr);
  }
}

TEST_F(DeviceConfig, CallbackReleasesItsOwnDevice) {
  SimCam& cam = StartCam();
  const ZRHandle witness = OpenWitness(cam);
  never_release = witness;
  // 60000 comes from the poll thread, 10502 and 80000 from the ONVIF event
  // thread (80000 is followed by more reports of the same reply).
  for (int code : {60000, 10502, 80000}) {
    released_in_callback = 0;
    release_on_code = code;
    release_target = kNextDevice;
    ZRHandle h = Open(cam);
    ASSERT_NE(h, 0);
    // The count changes after the event was logged.
    EXPECT_TRUE(WaitUntil([] { return released_in_callback.load() != 0; }, 20000));
    ASSERT_EQ(released_in_callback, 1) << code;
    Forget(h);
    release_target = 0;
    AwaitLaterReports(witness);
    auto events = log_.Of(h);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().code, code) << "an event arrived after the release";
    EXPECT_EQ(dev_map_find(h), nullptr);
  }
}

TEST_F(DeviceConfig, TwentyCamerasAtOnce) {
  constexpr int kCams = 20;
  std::vector<SimCam*> cams;
  for (int i = 0; i < kCams; i++)
    cams.push_back(&StartCam({"--rtsp-port", std::to_string(30000 + i)}));
  std::vector<ZRHandle> hs;
  for (int i = 0; i < kCams; i++) {
    hs.push_back(Open(*cams[i]));
    ASSERT_NE(hs.back(), 0);
  }
  ASSERT_TRUE(log_.WaitFor(
      [&](const std::vector<DevEvent>& events) {
        int done = 0;
        for (auto& e : events)
          if (e.code == 80001) done++;
        return done >= kCams;
      },
      60000));
  std::set<intptr_t> known(hs.begin(), hs.end());
  for (auto& e : log_.Snapshot()) EXPECT_TRUE(known.count(e.handle)) << e.code;
  for (int i = 0; i < kCams; i++) {
    auto events = log_.Of(hs[i]);
    EXPECT_EQ(SequenceCodes(events), kFullSequence) << "camera " << i;
    std::string own = ":" + std::to_string(30000 + i) + "/";
    for (auto& e : events)
      if (e.code == 11501) {
        EXPECT_NE(e.text.find(own), std::string::npos) << e.text;
      }
  }
}

}  // namespace
