#pragma once
// A test fixture that runs the device layer (poll thread, ONVIF layer, the
// application's callback) against simulated cameras the test starts, and
// tears all of it down again: devices released, cameras stopped.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/device/dev_map.h"
#include "sdk/device/device.h"
#include "sdk/onvif/onvif_manager.h"
#include "tests/support/device_simcam.h"
#include "tests/support/needs.h"
#include "sdk/runtime/app_callback.h"

namespace zrtest {

class DeviceLayerTest : public ::testing::Test {
protected:
  // Every event goes to log_ (the user pointer is the log).
  static void RecordEvent(void* user, ZRHandle handle, int code, int status, int,
                          const void* data, int length) {
    static_cast<EventLog*>(user)->Add(handle, code, status, data, length);
  }

  void SetUp() override {
    ZR_SKIP_MISSING_IF(!SimCamAvailable()) << "/usr/bin/python3 is absent: no simulated camera";
    onvif_poll_start();
    onvif_manager_init();
    zr_app_callback_set(callback_, &log_);
  }
  void TearDown() override {
    for (ZRHandle h : handles_) ONVIF_EASY_ReleaseDevConnect(h);
    onvif_poll_stop();
    dev_map_clear();
    onvif_manager_uninit();
    zr_app_callback_set(nullptr, nullptr);
    for (auto& cam : cams_) cam->Stop();
  }

  SimCam& StartCam(const std::vector<std::string>& args = {}) {
    cams_.push_back(std::make_unique<SimCam>());
    EXPECT_TRUE(cams_.back()->Start(args)) << "simulated camera did not start";
    return *cams_.back();
  }
  ZRHandle Open(const SimCam& cam) { return OpenPort(cam.port()); }
  // A device at that loopback port (a camera the test runs itself).
  ZRHandle OpenPort(int port) {
    ZRHandle h = ONVIF_EASY_CreateDevConnect("", "127.0.0.1", port, "admin", "admin");
    if (h) handles_.push_back(h);
    return h;
  }
  // A device the test released itself.
  void Forget(ZRHandle h) {
    for (auto& x : handles_)
      if (x == h) x = 0;
  }

  ZRCliCallback callback_ = &RecordEvent;
  EventLog log_;
  std::vector<std::unique_ptr<SimCam>> cams_;
  std::vector<ZRHandle> handles_;
};

}  // namespace zrtest
