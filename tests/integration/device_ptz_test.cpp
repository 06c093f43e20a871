// PTZ control against the simulated camera: commands reach it with the speeds
// mapped into the node's speed ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "sdk/device/dev_map.h"
#include "sdk/device/device.h"
#include "sdk/onvif/onvif_manager.h"
#include "tests/support/device_simcam.h"
#include "tests/support/needs.h"
#include "sdk/runtime/app_callback.h"

namespace {

using zrtest::EventLog;
using zrtest::SimCam;

void OnEvent(void* user, ZRHandle handle, int code, int status, int, const void* data,
             int length) {
  static_cast<EventLog*>(user)->Add(handle, code, status, data, length);
}

class DevicePtz : public ::testing::Test {
protected:
  void SetUp() override {
    ZR_SKIP_MISSING_IF(!zrtest::SimCamAvailable()) << "/usr/bin/python3 is absent: no simulated camera";
    onvif_poll_start();
    onvif_manager_init();
    zr_app_callback_set(&OnEvent, &log_);
  }
  void TearDown() override {
    if (handle_) ONVIF_EASY_ReleaseDevConnect(handle_);
    onvif_poll_stop();
    dev_map_clear();
    onvif_manager_uninit();
    zr_app_callback_set(nullptr, nullptr);
    cam_.Stop();
  }
  void OpenConfigured(const std::vector<std::string>& args = {}) {
    ASSERT_TRUE(cam_.Start(args));
    handle_ = ONVIF_EASY_CreateDevConnect("", "127.0.0.1", cam_.port(), "admin", "admin");
    ASSERT_NE(handle_, 0);
    ASSERT_TRUE(log_.WaitCode(handle_, 80001, 30000));
  }

  // The camera logs a request just after answering it: wait for the line.
  std::vector<std::string> LogAfter(const std::string& op, size_t before) {
    return cam_.WaitLogLines(op, before + 1, 2000);
  }

  EventLog log_;
  SimCam cam_;
  ZRHandle handle_ = 0;
};

TEST_F(DevicePtz, CommandsArriveWithMappedSpeeds) {
  OpenConfigured();
  EXPECT_EQ(ONVIF_EASY_IsPTZSupport(handle_), 1);
  struct Case {
    int command, speed;
    double pan, tilt, zoom;
  };
  // The camera's speed spaces are 0..1 for pan-tilt and zoom.
  const std::vector<Case> cases = {
      {3, 50, 0.5, 0, 0},  {4, 50, -0.5, 0, 0}, {1, 100, 0, 1, 0},
      {2, 30, 0, -0.3, 0}, {5, 20, 0, 0, 0.2},  {6, 80, 0, 0, -0.8},
      {9, 50, 0, 0, 0},  // unknown command: a move with every speed 0
  };
  for (const Case& c : cases) {
    size_t before = cam_.LogLines("ContinuousMove").size();
    EXPECT_EQ(ONVIF_EASY_PTZCtrl(handle_, 0, 0, c.command, c.speed), 0) << c.command;
    auto lines = LogAfter("ContinuousMove", before);
    ASSERT_EQ(lines.size(), before + 1) << c.command;
    EXPECT_NEAR(zrtest::JsonNumber(lines.back(), "pan"), c.pan, 1e-6) << lines.back();
    EXPECT_NEAR(zrtest::JsonNumber(lines.back(), "tilt"), c.tilt, 1e-6) << lines.back();
    EXPECT_NEAR(zrtest::JsonNumber(lines.back(), "zoom"), c.zoom, 1e-6) << lines.back();
  }
  EXPECT_EQ(ONVIF_EASY_PTZCtrl(handle_, 0, 0, 0, 50), 0);
  EXPECT_EQ(LogAfter("Stop", 0).size(), 1u);
  // The moves' answers are reported and leave the configured device alone.
  EXPECT_TRUE(log_.WaitCode(handle_, 20304, 5000));
  EXPECT_TRUE(log_.WaitCode(handle_, 20303, 5000));
  EXPECT_EQ(dev_get_config_state(handle_), DEV_CONFIG_DONE);
}

TEST_F(DevicePtz, NoNodeNoServiceNoRecord) {
  OpenConfigured();
  const size_t events_before = log_.Of(handle_).size();
  struct Case {
    int channel, stream, command;
  } refused[] = {
      {5, 0, 3},   // no such channel
      {-1, 0, 3},
      {1, 0, 3},   // the camera's second channel: its profiles name no PTZ node
      {1, 1, 5},
      {1, 0, 0},   // a stop too
  };
  for (const Case& c : refused)
    EXPECT_EQ(ONVIF_EASY_PTZCtrl(handle_, c.channel, c.stream, c.command, 50), 205)
        << c.channel << "/" << c.stream << " command " << c.command;
  EXPECT_EQ(ONVIF_EASY_PTZCtrl(handle_ + 8, 0, 0, 3, 50), -1);
  EXPECT_EQ(ONVIF_EASY_PTZCtrl(0, 0, 0, 3, 50), 0);
  // A move that is made reaches the camera, and is reported, after anything
  // the refused ones could have sent: it must be the only one.
  EXPECT_EQ(ONVIF_EASY_PTZCtrl(handle_, 0, 0, 3, 50), 0);
  EXPECT_EQ(LogAfter("ContinuousMove", 0).size(), 1u);
  EXPECT_TRUE(cam_.LogLines("Stop").empty());
  ASSERT_TRUE(log_.WaitCode(handle_, 20303, 5000, events_before));
  int moves = 0;
  for (const auto& e : log_.Of(handle_, events_before)) {
    moves += e.code == 20303;
    EXPECT_NE(e.code, 20304);
  }
  EXPECT_EQ(moves, 1);
}

TEST_F(DevicePtz, DeviceWithoutPtzService) {
  OpenConfigured({"--ptz-channels", "0"});
  EXPECT_EQ(ONVIF_EASY_IsPTZSupport(handle_), 0);
  EXPECT_EQ(ONVIF_EASY_PTZCtrl(handle_, 0, 0, 3, 50), 205);
  for (auto& e : log_.Of(handle_)) EXPECT_NE(e.code, 20101);  // the sequence left PTZ out
}

}  // namespace
