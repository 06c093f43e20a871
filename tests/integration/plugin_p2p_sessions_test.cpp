// The plug-in's device sessions end to end: the controller with the P2P
// client library, the NAT server simulator and the simulated camera peer on
// loopback. A device is added, logged in through its port-mapped login
// connection and asked for its information; the page's records are read from
// the controller's page queue.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "p2ptandu/P2PTandu_test.h"
#include "plugin/controller/ctrl.h"
#include "plugin/controller/p2p_api.h"
#include "tests/integration/p2p_forward_env.h"
#include "tests/integration/p2ptandu_env.h"
#include "tests/integration/plugin_panes_env.h"
#include "platform/w32lite/test_api.h"
#include "platform/w32lite/winuser.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_env.h"
#include "tests/support/wav_file.h"
#include "tests/support/needs.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kKey = "CAM-PLUGIN-0001";
constexpr const char16_t* kKeyW = u"CAM-PLUGIN-0001";
constexpr double kScale = 10;
constexpr int kDevicePort = 34001, kWebPort = 34002;

struct PageRecord {
  int code, c, d;
  std::string text;
};

class PluginP2PSessions : public ::testing::Test {
 protected:
  void SetUp() override { StartWorld({}); }
  void StartWorld(const std::vector<std::string>& camera_args) {
    npzr::SetP2PApi(nullptr);
    threads_before_ = zrtest::ProcessThreadCount();
    const std::string scale = std::to_string(kScale);
    ASSERT_TRUE(server_.Start("tools/p2psim/nat_server.py",
                              {"--servers", "127.0.0.2:0,127.0.0.3:0", "--relay", "127.0.0.4:0",
                               "--time-scale", scale},
                              10));
    server_port_ = p2ptest::FirstServerPort(server_.port());
    ASSERT_GT(server_port_, 0);
    std::vector<std::string> args = {
        "--bind", "127.0.0.5", "--server", "127.0.0.2:" + std::to_string(server_port_),
        "--peer-id", kKey, "--time-scale", scale, "--device-port", std::to_string(kDevicePort),
        "--web-port", std::to_string(kWebPort), "--dev-name", "Gate \"A\" \xC3\xA9"};
    args.insert(args.end(), camera_args.begin(), camera_args.end());
    ASSERT_TRUE(camera_.Start("tools/p2psim/camera_peer.py", args, 10));
    ASSERT_TRUE(p2ptest::WaitFor(
        [&] { return p2ptest::Control(server_.port(), "{}").find(kKey) != std::string::npos; },
        5000));
    P2PTanduTest_SetLocalAddresses("");
    P2PTanduTest_SetTimeScale(kScale);
    const std::u16string server = u"127.0.0.2";
    ctrl_.CliInit(u"", u"", u"", server.c_str(), server_port_, u"");
    ASSERT_GT(ctrl_.p2p_handle(), 0);
  }
  void TearDown() override {
    ctrl_.CliUnInit();
    P2PTanduTest_SetTimeScale(1);
    P2PTanduTest_SetLocalAddresses(nullptr);
    camera_.Stop();
    server_.Stop();
    EXPECT_TRUE(p2ptest::WaitFor(
        [&] { return zrtest::ProcessThreadCount() <= threads_before_; }, 5000))
        << "threads left: " << zrtest::ProcessThreadCount() << " of " << threads_before_;
  }
  // Page records taken until one with `code` and `d` arrived (15 s at most);
  // a failure lists the records that did arrive.
  ::testing::AssertionResult WaitRecord(int code, int d, std::vector<PageRecord>* seen) {
    const bool arrived = p2ptest::WaitFor(
        [&] {
          while (auto m = ctrl_.TakeUiEvent()) {
            seen->push_back({m->code, m->c, m->d, m->text ? std::string(m->text.get(), m->len) : ""});
            if (m->code == code && m->d == d) return true;
          }
          return false;
        },
        15000);
    if (arrived) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "no record " << code << "/" << d << " within 15 s; arrived:";
    for (const PageRecord& r : *seen) failure << " [" << r.code << " " << r.c << " " << r.d << " " << r.text << "]";
    return failure;
  }
  static const PageRecord* Find(const std::vector<PageRecord>& seen, int code) {
    for (const PageRecord& r : seen)
      if (r.code == code) return &r;
    return nullptr;
  }

  zrtest::SimProcess server_, camera_;
  int server_port_ = 0;
  int threads_before_ = 0;
  npzr::CzronvifCtrl ctrl_;
};

TEST_F(PluginP2PSessions, AnOnlineDeviceIsCheckedAndItsCamerasReachThePage) {
  ctrl_.CliAddDeviceP2P(kKeyW, u"admin", u"admin", u"", kDevicePort, kWebPort);
  std::vector<PageRecord> seen;
  ASSERT_TRUE(WaitRecord(npzr::kEvDeviceChecked, 1, &seen));
  const PageRecord* info = Find(seen, npzr::kEvDeviceInfo);
  ASSERT_TRUE(info);
  tandutest::Parsed text(info->text);
  ASSERT_TRUE(text.json) << info->text;
  EXPECT_EQ(text.Str("dev_id"), kKey);
  EXPECT_EQ(text.Str("name"), "Gate \"A\" \xC3\xA9");
  EXPECT_EQ(text.Int("chls"), 2);
  auto dev = ctrl_.devices().Find(kKey);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->state, npzr::kDevKnown);
  // The device thread gives its login back after it reported the check.
  EXPECT_TRUE(p2ptest::WaitFor([&] { return dev->login_count == 0; }, 5000)) << dev->login_count;
  EXPECT_EQ(ctrl_.cameras().Size(), 2u);
  EXPECT_TRUE(ctrl_.cameras().Find(std::string(kKey) + "-01"));
}

TEST_F(PluginP2PSessions, AWrongPasswordIsReportedTwice) {
  ctrl_.CliAddDeviceP2P(kKeyW, u"admin", u"wrong", u"Gate", kDevicePort, kWebPort);
  std::vector<PageRecord> seen;
  ASSERT_TRUE(WaitRecord(npzr::kEvDeviceChecked, -5, &seen));
  const PageRecord* login = Find(seen, npzr::kEvLogin);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->d, -3);
  EXPECT_EQ(login->text, kKey);
}

TEST_F(PluginP2PSessions, ALoginThreadKeepsItsLoginAndTeardownGivesItBack) {
  ctrl_.CliLoginDeviceP2PTN(kKeyW, u"admin", u"admin", kDevicePort, kWebPort);
  std::vector<PageRecord> seen;
  ASSERT_TRUE(WaitRecord(npzr::kEvDeviceLoggedIn, 1, &seen));
  auto dev = ctrl_.devices().Find(kKey);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->login_count, 1);
  ctrl_.CliUnInit();
  EXPECT_EQ(dev->login_count, 0);
  EXPECT_EQ(ctrl_.devices().Size(), 0u);
}

// The linked library with its list uploads counted (the last device list kept).
std::atomic<int> dev_uploads{0}, cam_uploads{0};
std::mutex uploaded_mu;
std::string uploaded_devs;
int CountDevUpload(int handle, int kind, const char* json) {
  {
    std::lock_guard<std::mutex> lock(uploaded_mu);
    uploaded_devs = json ? json : "";
  }
  ++dev_uploads;
  return npzr::LinkedP2PApi().SetDevList(handle, kind, json);
}
int CountCamUpload(int handle, const char* json) {
  ++cam_uploads;
  return npzr::LinkedP2PApi().SetCamList(handle, json);
}

TEST_F(PluginP2PSessions, DeletingADeviceDuringItsLoginEndsItsThread) {
  dev_uploads = cam_uploads = 0;
  npzr::P2PApi counting = npzr::LinkedP2PApi();
  counting.SetDevList = CountDevUpload;
  counting.SetCamList = CountCamUpload;
  npzr::SetP2PApi(&counting);
  ctrl_.CliAddDeviceP2P(kKeyW, u"admin", u"admin", u"", kDevicePort, kWebPort);
  // The login has begun once its connection is asked for.
  ASSERT_TRUE(p2ptest::WaitFor(
      [&] {
        auto dev = ctrl_.devices().Find(kKey);
        return dev && dev->login.id != 0;
      },
      5000));
  const auto start = Clock::now();
  ctrl_.CliDelDevice(kKeyW);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(ctrl_.devices().Size(), 0u);
  // The command thread hands both lists to the library (their commands were
  // queued by the delete; how many are still queued at this moment is timing).
  EXPECT_TRUE(p2ptest::WaitFor([] { return dev_uploads > 0 && cam_uploads > 0; }, 5000))
      << "both lists are uploaded";
  ctrl_.CliUnInit();
  npzr::SetP2PApi(nullptr);
}

// The device's web page through its forwarded ports. The media connection
// binds the device's own port on 127.0.0.1, so each camera here announces a
// port that was free a moment ago instead of a fixed one.
class PluginP2PDeviceWeb : public PluginP2PSessions {
 protected:
  void SetUp() override {
    dev_port_ = tandutest::UnusedPort();
    ASSERT_GT(dev_port_, 0);
    StartWorld({"--device-port", std::to_string(dev_port_)});
  }
  void TearDown() override {
    ctrl_.CliUnInit();
    second_.Stop();
    PluginP2PSessions::TearDown();
  }
  // Adds the device, waits for its check and opens its web; the address the
  // page received, once it names the local port of the device's web
  // connection ("" when it did not come within the waits).
  std::string OpenWeb(const std::string& key, int dev_port) {
    const std::u16string wide = npzr::Wide(key.c_str());
    ctrl_.CliAddDeviceP2P(wide.c_str(), u"admin", u"admin", u"", dev_port, kWebPort);
    std::vector<PageRecord> seen;
    if (!WaitRecord(npzr::kEvDeviceChecked, 1, &seen)) return "";
    ctrl_.CliOpenDeviceWeb(wide.c_str());
    auto dev = ctrl_.devices().Find(key);
    if (!dev || dev->web.id == 0) return "";
    const std::string expected =
        "http://127.0.0.1:" + std::to_string(P2PTandu_GetLocalPort(ctrl_.p2p_handle(), dev->web.id));
    const auto end = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < end) {
      seen.clear();
      if (WaitRecord(npzr::kEvDeviceWeb, 1, &seen) && seen.back().text == expected) return expected;
    }
    return "";
  }
  // The answer to a GET of "/" on a local port ("" when nothing listens).
  static std::string Get(int port) {
    const int s = p2ptest::TcpConnect("127.0.0.1", port);
    if (s < 0) return "";
    const std::string get = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    std::string answer;
    if (p2ptest::SendAll(s, std::vector<uint8_t>(get.begin(), get.end()))) {
      const std::vector<uint8_t> page = p2ptest::ReadFor(s, 100000, 5000);
      answer.assign(page.begin(), page.end());
    }
    close(s);
    return answer;
  }
  static int PortOf(const std::string& url) {
    const std::string prefix = "http://127.0.0.1:";
    if (url.compare(0, prefix.size(), prefix) != 0) return 0;
    return std::atoi(url.c_str() + prefix.size());
  }
  int dev_port_ = 0;
  zrtest::SimProcess second_;
};

constexpr const char* kSecondKey = "CAM-PLUGIN-0002";
constexpr const char16_t* kSecondKeyW = u"CAM-PLUGIN-0002";

TEST_F(PluginP2PDeviceWeb, TheWebAddressServesTheCameraPageAndASecondDeviceClosesIt) {
  const std::string first_url = OpenWeb(kKey, dev_port_);
  const int first_port = PortOf(first_url);
  ASSERT_GT(first_port, 0) << "address: " << first_url;
  const std::string first_page = Get(first_port);
  EXPECT_NE(first_page.find("200 OK"), std::string::npos) << first_page;
  EXPECT_NE(first_page.find(std::string("<body>") + kKey + "</body>"), std::string::npos)
      << first_page;

  const int second_dev_port = tandutest::UnusedPort();
  ASSERT_GT(second_dev_port, 0);
  ASSERT_TRUE(second_.Start("tools/p2psim/camera_peer.py",
                            {"--bind", "127.0.0.6", "--server",
                             "127.0.0.2:" + std::to_string(server_port_), "--peer-id",
                             kSecondKey, "--time-scale", std::to_string(kScale),
                             "--device-port", std::to_string(second_dev_port), "--web-port",
                             std::to_string(kWebPort)},
                            10));
  ASSERT_TRUE(p2ptest::WaitFor(
      [&] {
        return p2ptest::Control(server_.port(), "{}").find(kSecondKey) != std::string::npos;
      },
      5000));
  const std::string second_url = OpenWeb(kSecondKey, second_dev_port);
  const int second_port = PortOf(second_url);
  ASSERT_GT(second_port, 0) << "address: " << second_url;
  EXPECT_NE(Get(second_port).find(std::string("<body>") + kSecondKey + "</body>"),
            std::string::npos);
  // The first device's web is closed: its address no longer leads to its page
  // (the port may since serve the second device's).
  EXPECT_EQ(Get(first_port).find(std::string("<body>") + kKey + "</body>"), std::string::npos);
  auto first = ctrl_.devices().Find(kKey);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->web.id, 0);
  EXPECT_EQ(first->media.id, 0);
  EXPECT_EQ(ctrl_.web_device(), ctrl_.devices().Find(kSecondKey));
}

// The device's own port is taken on this host, so its media-local connection
// cannot be made: the page is told (0x20001000 with -1) instead of waiting
// for an address that never comes, and nothing of the device web stays open.
TEST_F(PluginP2PDeviceWeb, ADevicePortTakenOnThisHostIsReported) {
  ctrl_.CliAddDeviceP2P(kKeyW, u"admin", u"admin", u"", dev_port_, kWebPort);
  std::vector<PageRecord> seen;
  ASSERT_TRUE(WaitRecord(npzr::kEvDeviceChecked, 1, &seen));
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(dev_port_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  ctrl_.CliOpenDeviceWeb(kKeyW);
  seen.clear();
  EXPECT_TRUE(WaitRecord(npzr::kEvDeviceWeb, -1, &seen));
  EXPECT_EQ(seen.back().text, kKey);
  auto dev = ctrl_.devices().Find(kKey);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->web.id, 0);
  EXPECT_EQ(dev->media.id, 0);
  EXPECT_EQ(ctrl_.web_device(), nullptr);
  close(taken);
}

// A device whose peer is not registered yet: it is reported unreachable and
// marked offline (both lists go to the cloud); when its peer registers, the
// login connection comes up and the device is checked again.
struct LateDeviceCase {
  const char* name;
  const char16_t* password;
  int final_d;         // 0x20001001's d once the peer is there
  int final_state;     // the device's state then
};

class PluginP2PLateDevice : public PluginP2PSessions,
                            public ::testing::WithParamInterface<LateDeviceCase> {
 protected:
  void SetUp() override {
    PluginP2PSessions::SetUp();
    dev_uploads = cam_uploads = 0;
    counting_ = npzr::LinkedP2PApi();
    counting_.SetDevList = CountDevUpload;
    counting_.SetCamList = CountCamUpload;
    npzr::SetP2PApi(&counting_);
  }
  void TearDown() override {
    ctrl_.CliUnInit();
    npzr::SetP2PApi(nullptr);
    late_.Stop();
    PluginP2PSessions::TearDown();
  }
  zrtest::SimProcess late_;
  npzr::P2PApi counting_;
};

constexpr const char* kLateKey = kSecondKey;
constexpr const char16_t* kLateKeyW = kSecondKeyW;

TEST_P(PluginP2PLateDevice, AnAbsentDeviceIsOfflineAndCheckedWhenItsPeerComes) {
  const LateDeviceCase& tc = GetParam();
  ctrl_.CliAddDeviceP2P(kLateKeyW, u"admin", tc.password, u"", kDevicePort, kWebPort);
  std::vector<PageRecord> seen;
  ASSERT_TRUE(WaitRecord(npzr::kEvDeviceChecked, -3, &seen));
  const PageRecord* login = Find(seen, npzr::kEvLogin);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->d, -1);
  EXPECT_EQ(login->text, kLateKey);
  auto dev = ctrl_.devices().Find(kLateKey);
  ASSERT_TRUE(dev);
  EXPECT_TRUE(p2ptest::WaitFor([&] { return dev->state == npzr::kDevOffline; }, 2000));
  EXPECT_TRUE(p2ptest::WaitFor([] { return dev_uploads > 0 && cam_uploads > 0; }, 5000))
      << "both lists are uploaded";
  {
    std::lock_guard<std::mutex> lock(uploaded_mu);
    EXPECT_NE(uploaded_devs.find(kLateKey), std::string::npos) << uploaded_devs;
  }

  const std::string scale = std::to_string(kScale);
  ASSERT_TRUE(late_.Start("tools/p2psim/camera_peer.py",
                          {"--bind", "127.0.0.6", "--server",
                           "127.0.0.2:" + std::to_string(server_port_), "--peer-id", kLateKey,
                           "--time-scale", scale, "--device-port", std::to_string(kDevicePort),
                           "--web-port", std::to_string(kWebPort)},
                          10));
  seen.clear();
  ASSERT_TRUE(WaitRecord(npzr::kEvDeviceChecked, tc.final_d, &seen));
  EXPECT_EQ(dev->state, tc.final_state);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PluginP2PLateDevice,
    ::testing::Values(LateDeviceCase{"ComesOnline", u"admin", 1, npzr::kDevKnown},
                      LateDeviceCase{"OfflineThenRefused", u"wrong", -4, npzr::kDevOfflineRefused}),
    [](const ::testing::TestParamInfo<LateDeviceCase>& info) { return std::string(info.param.name); });

// The linked library whose play start waits until the teardown releases the
// devices (after the page queues were emptied) and then fails.
std::atomic<bool> devices_released{false};
int DisconnectMarkingRelease(int handle, int connection) {
  devices_released = true;
  return npzr::LinkedP2PApi().Disconnect(handle, connection);
}
int StartPlayAfterRelease(int, intptr_t, const char*, int, int) {
  p2ptest::WaitFor([] { return devices_released.load(); }, 10000);
  return -5;
}

// What a camera thread posts while the plug-in stops is not kept for the next
// session: both queues are empty once it has stopped.
TEST_F(PluginP2PSessions, APlayEndingDuringTheStopPostsNothingForTheNextSession) {
  ctrl_.CliAddDeviceP2P(kKeyW, u"admin", u"admin", u"", kDevicePort, kWebPort);
  std::vector<PageRecord> seen;
  ASSERT_TRUE(WaitRecord(npzr::kEvDeviceChecked, 1, &seen));
  npzr::P2PApi gated = npzr::LinkedP2PApi();
  gated.Disconnect = DisconnectMarkingRelease;
  gated.StartPlay = StartPlayAfterRelease;
  devices_released = false;
  npzr::SetP2PApi(&gated);
  const std::u16string cam = npzr::Wide((std::string(kKey) + "-01").c_str());
  auto task = ctrl_.cameras().Find(std::string(kKey) + "-01");
  ASSERT_TRUE(task);
  ctrl_.CliStartPlayTN(cam.c_str(), 1, 0);
  ASSERT_TRUE(p2ptest::WaitFor(
      [&] {
        std::lock_guard<std::mutex> lock(ctrl_.pane(0).mu);
        return ctrl_.pane(0).starting;
      },
      10000));
  ctrl_.CliUnInit();
  npzr::SetP2PApi(nullptr);
  EXPECT_TRUE(devices_released);
  EXPECT_EQ(ctrl_.PendingWorkerEvents(), 0u);
  EXPECT_EQ(ctrl_.PendingUiEvents(), 0u);
}

using zrtest::BrightShare;
using zrtest::Moving;

// A camera whose device names the simulated RTSP server for its streams,
// played into the panes of the controller's grid.
class PluginP2PPlays : public PluginP2PSessions {
 protected:
  void SetUp() override {
    ZR_SKIP_MISSING_IF(!zrtest::HaveSimRtsp()) << "no GStreamer RTSP server for /usr/bin/python3";
    rtsp_ = std::make_unique<zrtest::SimRtsp>(std::vector<std::string>{"--channels", "1"});
    ASSERT_GT(rtsp_->port(), 0);
    StartWorld({"--rtsp-port", std::to_string(rtsp_->port())});
    page_ = zrtest::MakePageWindow(640, 480);
    ASSERT_TRUE(page_);
    ctrl_.AttachWindow(page_);
    ctrl_.CliSetPicNum(4);
  }
  void TearDown() override {
    if (!rtsp_) return;
    ctrl_.CliUnInit();
    ctrl_.Detach(nullptr);
    zrtest::DestroyPageWindow(page_);
    PluginP2PSessions::TearDown();
  }
  // Adds the device, starts its first camera in pane 0 and waits for the
  // start's record.
  void PlayFirstCameraInPaneZero(std::vector<PageRecord>* seen) {
    ctrl_.CliAddDeviceP2P(kKeyW, u"admin", u"admin", u"", kDevicePort, kWebPort);
    ASSERT_TRUE(WaitRecord(npzr::kEvDeviceChecked, 1, seen));
    const std::u16string cam = npzr::Wide((std::string(kKey) + "-01").c_str());
    ctrl_.CliStartPlayTN(cam.c_str(), 1, 0);
    ASSERT_TRUE(WaitRecord(npzr::kEvPlayStarted, 0, seen));
  }
  // Whether the pane shows no picture once its repaint came through the
  // window's messages (5 s at most).
  static bool Cleared(HWND pane) {
    return p2ptest::WaitFor(
        [&] {
          MSG m;
          while (PeekMessageW(&m, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
          return BrightShare(pane) < 0.01;
        },
        5000);
  }
  std::unique_ptr<zrtest::SimRtsp> rtsp_;
  HWND page_ = 0;
};

TEST_F(PluginP2PPlays, ACameraPlaysInPaneZeroOnlyAndStopsWithOneLogout) {
  std::vector<PageRecord> seen;
  PlayFirstCameraInPaneZero(&seen);
  if (HasFatalFailure()) return;
  const HWND pane0 = ctrl_.grid().GetPaneVideoHwnd(0), pane1 = ctrl_.grid().GetPaneVideoHwnd(1);
  EXPECT_TRUE(p2ptest::WaitFor([&] { return BrightShare(pane0) > 0.25; }, 15000))
      << "the camera's picture is not in pane 0";
  EXPECT_LT(BrightShare(pane1), 0.01) << "the picture is drawn into pane 1 too";
  auto dev = ctrl_.devices().Find(kKey);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->login_count, 1);
  // Stopping logs the play's login out once and gives the pane its background.
  ctrl_.CliStopPlayTN(0);
  EXPECT_EQ(dev->login_count, 0);
  EXPECT_EQ(ctrl_.pane(0).play_id, 0);
  EXPECT_TRUE(Cleared(pane0));
}

// The camera's stream vanishes mid-play: the library tells the plug-in,
// whose browser thread stops the pane's play (its login given back) and
// gives the pane its background instead of the frozen last picture.
TEST_F(PluginP2PPlays, AStreamThatVanishesFreesItsPane) {
  std::vector<PageRecord> seen;
  PlayFirstCameraInPaneZero(&seen);
  if (HasFatalFailure()) return;
  const HWND pane0 = ctrl_.grid().GetPaneVideoHwnd(0);
  ASSERT_TRUE(p2ptest::WaitFor([&] { return BrightShare(pane0) > 0.25; }, 15000));
  ASSERT_EQ(ctrl_.CliGetFirstIdelPicIndex(), 1);
  rtsp_->Vanish();
  seen.clear();
  // The record the browser thread acts on (this test stands for it).
  ASSERT_TRUE(WaitRecord(npzr::kPlayEnded, -2, &seen));
  const PageRecord ended = seen.back();
  EXPECT_EQ(ended.text, kKey);
  EXPECT_EQ(ended.c, ctrl_.pane(0).channel.load());
  ctrl_.OnPlayEnded(ended.text, ended.c, ended.d);
  EXPECT_EQ(ctrl_.pane(0).play_id, 0);
  EXPECT_EQ(ctrl_.CliGetFirstIdelPicIndex(), 0);
  auto dev = ctrl_.devices().Find(kKey);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->login_count, 0);
  EXPECT_TRUE(Cleared(pane0)) << "the last picture stayed";
}

// One camera in two panes: the second pane is refused and the first keeps
// its moving picture, also after the refused pane is stopped; once the first
// pane stops, the camera plays in the other.
TEST_F(PluginP2PPlays, ACameraPlayingInOnePaneIsRefusedInASecond) {
  ctrl_.CliAddDeviceP2P(kKeyW, u"admin", u"admin", u"", kDevicePort, kWebPort);
  std::vector<PageRecord> seen;
  ASSERT_TRUE(WaitRecord(npzr::kEvDeviceChecked, 1, &seen));
  const std::u16string cam = npzr::Wide((std::string(kKey) + "-01").c_str());
  const HWND pane0 = ctrl_.grid().GetPaneVideoHwnd(0), pane3 = ctrl_.grid().GetPaneVideoHwnd(3);
  ctrl_.CliStartPlayTN(cam.c_str(), 1, 0);
  ASSERT_TRUE(WaitRecord(npzr::kEvPlayStarted, 0, &seen));
  ASSERT_TRUE(p2ptest::WaitFor([&] { return BrightShare(pane0) > 0.25; }, 15000));

  seen.clear();
  ctrl_.CliStartPlayTN(cam.c_str(), 1, 3);
  ASSERT_TRUE(WaitRecord(npzr::kEvPlayStarted, -1, &seen)) << "the second pane was not refused";
  EXPECT_EQ(seen.back().c, 3);
  EXPECT_EQ(ctrl_.pane(3).play_id, 0);
  EXPECT_EQ(ctrl_.pane(0).play_id, 1);
  EXPECT_TRUE(Moving(pane0)) << "pane 0 froze when the camera was asked for pane 3";
  EXPECT_LT(BrightShare(pane3), 0.01);
  ctrl_.CliStopPlayTN(3);
  EXPECT_EQ(ctrl_.pane(0).play_id, 1);
  EXPECT_TRUE(Moving(pane0)) << "stopping the refused pane froze pane 0";

  ctrl_.CliStopPlayTN(0);
  seen.clear();
  ctrl_.CliStartPlayTN(cam.c_str(), 1, 3);
  ASSERT_TRUE(WaitRecord(npzr::kEvPlayStarted, 0, &seen));
  EXPECT_EQ(seen.back().c, 3);
  EXPECT_TRUE(p2ptest::WaitFor([&] { return BrightShare(pane3) > 0.25; }, 15000));
  EXPECT_TRUE(Moving(pane3));
  ctrl_.CliStopPlayTN(3);
}

// The share of the panel's pixels in the recorded stream's colour (0x20a040).
double RecordedShare(HWND panel) {
  zrw32::test::Image image;
  if (!zrw32::test::Capture(panel, &image) || image.pixels.empty()) return 0;
  size_t hits = 0;
  for (uint32_t p : image.pixels) {
    const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
    hits += r < 0x50 && g > 0x80 && g < 0xc0 && b > 0x20 && b < 0x70;
  }
  return static_cast<double>(hits) / static_cast<double>(image.pixels.size());
}

// The linked library with its playback controls counted.
std::atomic<int> playback_controls{0};
int CountPlaybackControl(int playback, int value) {
  ++playback_controls;
  return npzr::LinkedP2PApi().ControlPlayback(playback, value);
}

TEST_F(PluginP2PPlays, PlaybackShowsTheRecordAndIsControlledOnlyWhenLoggedIn) {
  ctrl_.CliAddDeviceP2P(kKeyW, u"admin", u"admin", u"", kDevicePort, kWebPort);
  std::vector<PageRecord> seen;
  ASSERT_TRUE(WaitRecord(npzr::kEvDeviceChecked, 1, &seen));
  npzr::P2PApi counting = npzr::LinkedP2PApi();
  counting.ControlPlayback = CountPlaybackControl;
  playback_controls = 0;
  npzr::SetP2PApi(&counting);
  auto dev = ctrl_.devices().Find(kKey);
  ASSERT_TRUE(dev);
  // The check's login is given back after its report; while it is held, a
  // playback would use it instead of logging in itself.
  ASSERT_TRUE(p2ptest::WaitFor([&] { return dev->login_count == 0; }, 5000)) << dev->login_count;
  const std::u16string cam = npzr::Wide((std::string(kKey) + "-01").c_str());
  ctrl_.CliChangePageTo(1);

  // A refused login: the playback has its camera but no login, so a control
  // stays in the plug-in.
  {
    std::lock_guard<std::mutex> lock(dev->text_mu);
    npzr::StoreText(dev->password, "wrong");
  }
  ctrl_.CliStartPlaybackTN(cam.c_str(), u"20261214080000", 0);
  ASSERT_TRUE(p2ptest::WaitFor([&] { return dev->state == npzr::kDevRefused; }, 10000));
  ctrl_.CliControlPlaybackTN(1);
  EXPECT_EQ(playback_controls, 0);
  ctrl_.CliStopPlaybackTN();

  {
    std::lock_guard<std::mutex> lock(dev->text_mu);
    npzr::StoreText(dev->password, "admin");
  }
  ctrl_.CliStartPlaybackTN(cam.c_str(), u"20261214080000", 0);
  ASSERT_TRUE(p2ptest::WaitFor([&] { return ctrl_.playback().play_id > 0; }, 10000));
  const HWND panel = ctrl_.record_wnd().pannel.hwnd;
  EXPECT_TRUE(p2ptest::WaitFor([&] { return RecordedShare(panel) > 0.25; }, 15000))
      << "the recorded picture is not in the playback panel";
  EXPECT_EQ(dev->login_count, 1);
  ctrl_.CliControlPlaybackTN(1);
  EXPECT_EQ(playback_controls, 1);
  EXPECT_TRUE(p2ptest::WaitFor(
      [&] {
        return p2ptest::Control(camera_.port(), "{}").find("\"control\": [1]") != std::string::npos;
      },
      5000))
      << p2ptest::Control(camera_.port(), "{}");
  // Stopping ends the playback but keeps the login until teardown.
  ctrl_.CliStopPlaybackTN();
  EXPECT_EQ(ctrl_.playback().play_id, 0);
  EXPECT_EQ(dev->login_count, 1);
  ctrl_.CliUnInit();
  npzr::SetP2PApi(nullptr);
  EXPECT_EQ(dev->login_count, 0);
}

// A playback whose login is refused ends the playback pane's busy animation,
// the one its start turned on, and leaves the live panes' animations alone.
TEST_F(PluginP2PPlays, ARefusedPlaybackLoginEndsThePlaybackPanesAnimation) {
  ctrl_.CliAddDeviceP2P(kKeyW, u"admin", u"admin", u"", kDevicePort, kWebPort);
  std::vector<PageRecord> seen;
  ASSERT_TRUE(WaitRecord(npzr::kEvDeviceChecked, 1, &seen));
  auto dev = ctrl_.devices().Find(kKey);
  ASSERT_TRUE(dev);
  ASSERT_TRUE(p2ptest::WaitFor([&] { return dev->login_count == 0; }, 5000)) << dev->login_count;
  {
    std::lock_guard<std::mutex> lock(dev->text_mu);
    npzr::StoreText(dev->password, "wrong");
  }
  const std::u16string cam = npzr::Wide((std::string(kKey) + "-01").c_str());
  auto task = ctrl_.cameras().Find(std::string(kKey) + "-01");
  ASSERT_TRUE(task);
  // Pane 0's animation stands for a live play that is starting.
  ctrl_.grid().PostToPane(0, 5);
  ctrl_.CliChangePageTo(1);
  ctrl_.CliStartPlaybackTN(cam.c_str(), u"20261214080000", 0);
  ASSERT_TRUE(p2ptest::WaitFor([&] { return dev->state == npzr::kDevRefused; }, 10000));
  ASSERT_TRUE(p2ptest::WaitFor([&] { return task->play.run == 0; }, 10000));
  // Running animations keep their timer (the windows' messages are this thread's).
  const npzr::CVideoFlash& playback_flash = ctrl_.record_wnd().pannel.flash;
  const npzr::CVideoFlash& pane_flash = ctrl_.grid().panes[0]->pannel.flash;
  EXPECT_TRUE(p2ptest::WaitFor(
      [&] {
        MSG m;
        while (PeekMessageW(&m, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        return playback_flash.timer == -1 && !IsWindowVisible(playback_flash.hwnd);
      },
      5000))
      << "the playback pane's animation still runs";
  EXPECT_NE(pane_flash.timer, -1) << "the live pane's animation was ended instead";
  ctrl_.CliStopPlaybackTN();
}

// The pane's sound through the WAV backend: on plays the camera's tone, a
// lower volume plays it quieter, off plays nothing audible.
TEST_F(PluginP2PPlays, AudioOnVolumeAndOffReachThePlayedFile) {
  zrtest::TempDir dir("plugin_audio");
  ASSERT_TRUE(dir.ok());
  const std::string out = dir.path() + "/pane0.wav";
  setenv("ZRONVIF_AUDIO_BACKEND", "wav", 1);
  setenv("ZRONVIF_AUDIO_PLAYBACK_FILE", out.c_str(), 1);
  struct EnvReset {
    ~EnvReset() {
      unsetenv("ZRONVIF_AUDIO_BACKEND");
      unsetenv("ZRONVIF_AUDIO_PLAYBACK_FILE");
    }
  } env_reset;
  ctrl_.CliAddDeviceP2P(kKeyW, u"admin", u"admin", u"", kDevicePort, kWebPort);
  std::vector<PageRecord> seen;
  ASSERT_TRUE(WaitRecord(npzr::kEvDeviceChecked, 1, &seen));
  const std::u16string cam = npzr::Wide((std::string(kKey) + "-01").c_str());
  ctrl_.CliStartPlayTN(cam.c_str(), 1, 0);
  ASSERT_TRUE(WaitRecord(npzr::kEvPlayStarted, 0, &seen));
  constexpr size_t kRate = 8000;

  EXPECT_EQ(ctrl_.CliSetVolume(0, 100), 0);
  EXPECT_EQ(ctrl_.CliSetAudioState(0, 1), 0);
  EXPECT_EQ(ctrl_.CliGetAudioState(0), 1);
  ASSERT_TRUE(zrtest::WaitSamples(out, kRate * 2, 15000)) << "nothing played after audio on";
  zrtest::Wav w = zrtest::ReadWav(out);
  const zrtest::Measure full = zrtest::Analyse(w.samples, w.samples.size() - kRate / 2, kRate / 2);
  EXPECT_GT(full.loud, kRate / 4) << "the tone is not in the file";

  EXPECT_EQ(ctrl_.CliSetVolume(0, 40), 0);
  size_t mark = zrtest::ReadWav(out).samples.size();
  ASSERT_TRUE(zrtest::WaitSamples(out, mark + kRate, 10000));
  w = zrtest::ReadWav(out);
  const zrtest::Measure lower = zrtest::Analyse(w.samples, mark + kRate / 2, kRate / 2);
  EXPECT_GT(lower.loud, 0u);
  EXPECT_LT(lower.peak * 2, full.peak) << "peaks " << lower.peak << " and " << full.peak;

  EXPECT_EQ(ctrl_.CliSetAudioState(0, 0), 0);
  EXPECT_EQ(ctrl_.CliGetAudioState(0), 0);
  // Off is done when it returns. The sampling period of the check: off plays
  // nothing (the file stops growing), so there is no later sound to wait for.
  mark = zrtest::ReadWav(out).samples.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  w = zrtest::ReadWav(out);
  EXPECT_EQ(zrtest::Analyse(w.samples, mark, w.samples.size()).loud, 0u)
      << (w.samples.size() - mark) << " samples played while audio was off";
  ctrl_.CliStopPlayTN(0);
}

// With nine panes, a pane shown alone by a double-click and then the grid in
// full screen: the camera's picture fills its pane's window at every size.
TEST_F(PluginP2PPlays, ThePictureFollowsItsPaneThroughDoubleClickAndFullScreen) {
  ctrl_.CliSetPicNum(9);
  ctrl_.CliAddDeviceP2P(kKeyW, u"admin", u"admin", u"", kDevicePort, kWebPort);
  std::vector<PageRecord> seen;
  ASSERT_TRUE(WaitRecord(npzr::kEvDeviceChecked, 1, &seen));
  const std::u16string cam = npzr::Wide((std::string(kKey) + "-01").c_str());
  constexpr int kPane = 4;
  ctrl_.CliStartPlayTN(cam.c_str(), 1, kPane);
  ASSERT_TRUE(WaitRecord(npzr::kEvPlayStarted, 0, &seen));
  const HWND video = ctrl_.grid().GetPaneVideoHwnd(kPane);
  auto pump = [] {
    MSG m;
    while (PeekMessageW(&m, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  };
  auto area = [&] {
    RECT r{};
    GetWindowRect(video, &r);
    return static_cast<long>(r.right - r.left) * (r.bottom - r.top);
  };
  auto fills = [&] {
    return p2ptest::WaitFor(
        [&] {
          pump();
          return BrightShare(video) > 0.25;
        },
        15000);
  };
  ASSERT_TRUE(fills()) << "no picture in pane " << kPane;
  EXPECT_LT(BrightShare(ctrl_.grid().GetPaneVideoHwnd(0)), 0.01);
  const long small = area();

  RECT r{};
  GetClientRect(video, &r);
  const int x = (r.right - r.left) / 2, y = (r.bottom - r.top) / 2;
  for (UINT msg : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}) {
    zrw32::test::InjectMouse(video, msg, x, y);
    pump();
  }
  ASSERT_TRUE(p2ptest::WaitFor(
      [&] {
        pump();
        return area() > small * 4;
      },
      5000))
      << "the double-click did not show the pane alone";
  EXPECT_TRUE(fills()) << "the picture did not follow the pane shown alone";
  const long alone = area();

  ctrl_.CliFullScreen();
  ASSERT_TRUE(p2ptest::WaitFor(
      [&] {
        pump();
        return area() > alone;
      },
      5000))
      << "full screen did not grow the pane";
  EXPECT_TRUE(fills()) << "the picture did not follow the pane in full screen";
  ctrl_.CliStopPlayTN(kPane);
}

// Record queries and alarms carry the camera's own answers to the page.
struct CameraAnswerCase {
  const char* name;
  int code;
  const char* expected;  // a part of the answer's text
};

class PluginP2PCameraAnswers : public PluginP2PSessions,
                               public ::testing::WithParamInterface<CameraAnswerCase> {};

TEST_P(PluginP2PCameraAnswers, TheAnswerReachesThePage) {
  const CameraAnswerCase& tc = GetParam();
  ctrl_.CliAddDeviceP2P(kKeyW, u"admin", u"admin", u"", kDevicePort, kWebPort);
  std::vector<PageRecord> seen;
  ASSERT_TRUE(WaitRecord(npzr::kEvDeviceChecked, 1, &seen));
  const std::u16string cam = npzr::Wide((std::string(kKey) + "-01").c_str());
  switch (tc.code) {
    case npzr::kEvRecordQuery:
      ctrl_.CliQueryRecordTN(cam.c_str(), u"20261214000000", u"20261214235959");
      break;
    case npzr::kEvRecordStatus: ctrl_.CliQueryRecordStatusTN(cam.c_str(), u"202612"); break;
    default:
      ctrl_.CliStartListenAlertTN(cam.c_str(), 0);
      ASSERT_TRUE(p2ptest::WaitFor(
          [&] {
            return p2ptest::Control(camera_.port(), "{}").find("\"listeners\": [1]") !=
                   std::string::npos;
          },
          10000));
      p2ptest::Control(camera_.port(), "{\"device\": {\"alarm\": {\"chlid\": 1, \"type\": \"motion\"}}}");
  }
  seen.clear();
  const auto end = Clock::now() + std::chrono::seconds(15);
  const PageRecord* answer = nullptr;
  while (!answer && Clock::now() < end) {
    WaitRecord(tc.code, 0, &seen);
    answer = Find(seen, tc.code);
  }
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->text.find(tc.expected), std::string::npos) << answer->text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PluginP2PCameraAnswers,
    ::testing::Values(
        CameraAnswerCase{"RecordList", npzr::kEvRecordQuery, "20261214120000"},
        CameraAnswerCase{"RecordDays", npzr::kEvRecordStatus, "20261215"},
        CameraAnswerCase{"Alarm", npzr::kEvAlarm, "motion"}),
    [](const ::testing::TestParamInfo<CameraAnswerCase>& info) { return std::string(info.param.name); });

}  // namespace
