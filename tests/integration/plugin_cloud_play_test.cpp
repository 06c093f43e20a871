// The plug-in from the cloud account to a picture: the simulated cloud's
// lists name a device that the P2P simulator camera answers for; a camera
// taken from the cloud's camera list plays in a pane.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "p2ptandu/P2PTandu_test.h"
#include "platform/w32lite/test_api.h"
#include "platform/w32lite/winuser.h"
#include "plugin/controller/ctrl.h"
#include "plugin/controller/p2p_api.h"
#include "tests/integration/cloud_sim.h"
#include "tests/integration/p2p_forward_env.h"
#include "tests/integration/p2ptandu_env.h"
#include "tests/integration/plugin_panes_env.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/needs.h"
#include "tests/support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;
// The same speed-up goes to the NAT server simulator, the camera peer and the client library, so
// their timers agree; std::to_string turns it into "10.000000" for the simulators' command lines.
constexpr double kScale = 10;
// The first device and camera of the simulated cloud's lists.
constexpr const char* kDevice = "DEV-0001";
// The camera peer accepts this password, and the simulated cloud's device list gives DEV-0001 the
// same one, so a login with the list's password succeeds.
constexpr const char* kDevicePassword = "door-pw";
constexpr const char16_t* kCloudCamera = u"DEV-0001-01";
// The port the camera peer announces; the device filed from the cloud list must carry it.
constexpr int kDevicePort = 60323;

class PluginCloudPlay : public ::testing::Test {
 protected:
  // The RTSP server comes first because the camera peer is given its port, and the peer must be
  // registered with the NAT server before the controller starts.
  void SetUp() override {
    ZR_SKIP_MISSING_IF(!zrtest::HaveSimRtsp()) << "no GStreamer RTSP server for /usr/bin/python3";
    // Puts back the linked library's calls in case an earlier test installed its own table.
    npzr::SetP2PApi(nullptr);
    rtsp_ = std::make_unique<zrtest::SimRtsp>(std::vector<std::string>{"--channels", "1"});
    ASSERT_GT(rtsp_->port(), 0);
    const std::string scale = std::to_string(kScale);
    const int server_port = p2ptest::StartNatServers(server_, scale);
    ASSERT_GT(server_port, 0);
    ASSERT_TRUE(camera_.Start(
        "tools/p2psim/camera_peer.py",
        {"--bind", "127.0.0.5", "--server", "127.0.0.2:" + std::to_string(server_port),
         "--peer-id", kDevice, "--time-scale", scale, "--device-port",
         std::to_string(kDevicePort), "--dev-pass", kDevicePassword, "--channels", "1",
         "--rtsp-port", std::to_string(rtsp_->port())},
        10));
    // The server's control answer names the peer only once it has registered.
    ASSERT_TRUE(p2ptest::WaitFor(
        [&] { return p2ptest::Control(server_.port(), "{}").find(kDevice) != std::string::npos; },
        5000));
    ASSERT_TRUE(cloud_.Start());
    setenv("NPZRONVIF_SERVICE_ID", cloudtest::kAppKey, 1);
    setenv("NPZRONVIF_SERVICE_KEY", cloudtest::kAppSecret, 1);
    // Both test settings are put back in TearDown, with nullptr and 1.
    P2PTanduTest_SetLocalAddresses("");
    P2PTanduTest_SetTimeScale(kScale);
    page_ = zrtest::MakePageWindow(640, 480);
    ASSERT_TRUE(page_);
    ctrl_.AttachWindow(page_);
    ctrl_.CliSetPicNum(4);
    const std::u16string access = npzr::Wide(cloud_.AccessUrl().c_str());
    ctrl_.CliInit(access.c_str(), u"", u"", u"127.0.0.2", server_port, u"");
    // A positive handle shows that CliInit opened the client library against the NAT server.
    ASSERT_GT(ctrl_.p2p_handle(), 0);
  }
  void TearDown() override {
    // A skip in SetUp leaves rtsp_ empty, and nothing else was started.
    if (!rtsp_) return;
    ctrl_.CliUnInit();
    ctrl_.Detach(nullptr);
    zrtest::DestroyPageWindow(page_);
    P2PTanduTest_SetTimeScale(1);
    P2PTanduTest_SetLocalAddresses(nullptr);
    unsetenv("NPZRONVIF_SERVICE_ID");
    unsetenv("NPZRONVIF_SERVICE_KEY");
    camera_.Stop();
    server_.Stop();
  }
  // Page records, counted by code, until `count` of `code` came (20 s at
  // most); `last` receives the last one of `code`.
  bool WaitCode(int code, size_t count, npzr::CallBackMsg* last = nullptr) {
    // counts_ outlives each call, so records taken in an earlier wait still count: if both camera
    // lists arrived while waiting for the device lists, WaitCode(kEvCamList, 2) returns at once.
    return zrtest::WaitUntil(
        [&] {
          while (auto m = ctrl_.TakeUiEvent()) {
            ++counts_[m->code];
            // When several records of `code` arrive, the last one's c and d are kept.
            if (m->code == code && last) {
              last->c = m->c;
              last->d = m->d;
            }
          }
          return counts_[code] >= count;
        },
        20000);
  }

  std::unique_ptr<zrtest::SimRtsp> rtsp_;
  zrtest::SimProcess server_, camera_;
  cloudtest::SimCloud cloud_;
  HWND page_ = 0;
  npzr::CzronvifCtrl ctrl_;
  std::map<int, size_t> counts_;
};

TEST_F(PluginCloudPlay, ACameraFromTheCloudListPlays) {
  ctrl_.CliCloudInitSimple(npzr::Wide(cloudtest::kUser).c_str(),
                           npzr::Wide(cloudtest::kPassword).c_str());
  // Each list reaches the page as delivered and again once applied.
  ASSERT_TRUE(WaitCode(npzr::kEvDevList, 2));
  ASSERT_TRUE(WaitCode(npzr::kEvCamList, 2));
  // Cameras are filed under the narrow form of their id.
  auto cam = ctrl_.cameras().Find(npzr::Ansi(kCloudCamera));
  ASSERT_TRUE(cam) << "the cloud's camera is not filed under its id";
  EXPECT_EQ(ctrl_.cameras().Find(""), nullptr) << "a camera without an id";
  auto dev = ctrl_.devices().Find(kDevice);
  ASSERT_TRUE(dev);
  EXPECT_EQ(npzr::TextOf(dev->name), "front door");
  EXPECT_EQ(dev->dev_port, kDevicePort);
  npzr::CallBackMsg started{};
  ctrl_.CliStartPlayTN(kCloudCamera, 1, 0);
  // On failure, lists every code seen with its count, as in "code x n".
  ASSERT_TRUE(WaitCode(npzr::kEvPlayStarted, 1, &started)) << [&] {
    std::string codes;
    for (const auto& [code, n] : counts_) codes += std::to_string(code) + "x" + std::to_string(n) + " ";
    return codes;
  }();
  // c is the pane index and d the result; in the other tests a refused start has d = -1.
  EXPECT_EQ(started.c, 0);
  ASSERT_EQ(started.d, 0);
  const HWND pane0 = ctrl_.grid().GetPaneVideoHwnd(0);
  // More than a quarter of the pane must be bright within 15 s.
  EXPECT_TRUE(p2ptest::WaitFor([&] { return zrtest::BrightShare(pane0) > 0.25; }, 15000))
      << "the cloud camera's picture is not in pane 0";
  ctrl_.CliStopPlayTN(0);
}

}  // namespace
