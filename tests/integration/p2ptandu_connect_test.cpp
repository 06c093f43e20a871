// The P2P client library's connections through the P2P service to the
// simulated camera peer (NAT server simulator and camera on loopback): states
// reported as 0xff, local ports, the camera's web page and device commands
// through them, login through the login connection, an offline camera, a
// dropped session that comes back, and a live play through a forwarded port.
#include <chrono>
#include <memory>
#include <string>

#include "p2ptandu/P2PTandu_test.h"
#include "platform/w32lite/test_api.h"
#include "platform/w32lite/winuser.h"
#include "tests/integration/p2p_forward_env.h"
#include "tests/integration/p2ptandu_env.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/test_env.h"
#include "tests/support/needs.h"

namespace {

using Clock = std::chrono::steady_clock;
using tandutest::Event;

// The camera peer registers under this id, and every Connect here names it.
constexpr const char* kKey = "CAM-P2P-0001";
// The scale goes to both simulators and the library so all three keep the same clock.
constexpr double kScale = 10;  // the service's reattempts every 3 s instead of 30
constexpr int kDevicePort = 34001, kWebPort = 34002;  // the device's own numbers, on its side

// A steady clock, so wall-clock changes cannot distort the timing checks.
long MsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The world is built in dependency order: the NAT server first, then the camera peer, which needs
// the server's port, and then the library, once the camera is registered.
class P2PTanduConnect : public ::testing::Test {
 protected:
  void SetUp() override { StartWorld({}); }
  void StartWorld(std::vector<std::string> camera_args) {
    // Taken before anything starts, so CallbacksReconnectAndStopPromptly can check that every
    // library thread ended.
    threads_before_ = zrtest::ProcessThreadCount();
    const std::string scale = std::to_string(kScale);
    // Port 0 lets the system choose, so the real listening port has to be read back below.
    ASSERT_TRUE(server_.Start("tools/p2psim/nat_server.py",
                              {"--servers", "127.0.0.2:0,127.0.0.3:0", "--relay", "127.0.0.4:0",
                               "--time-scale", scale},
                              10));
    const int server_port = p2ptest::FirstServerPort(server_.port());
    ASSERT_GT(server_port, 0);
    std::vector<std::string> args = {"--bind", "127.0.0.5", "--server",
                                     "127.0.0.2:" + std::to_string(server_port), "--peer-id", kKey,
                                     "--time-scale", scale, "--device-port",
                                     std::to_string(kDevicePort), "--web-port",
                                     std::to_string(kWebPort)};
    // Extra arguments go last, such as the play fixture's --rtsp-port.
    args.insert(args.end(), camera_args.begin(), camera_args.end());
    ASSERT_TRUE(camera_.Start("tools/p2psim/camera_peer.py", args, 10));
    // Polls the server's control reply for the key for up to 5000 ms; a key the server does not
    // know is treated as offline, as AnOfflineCameraFailsItsConnectionAndLoginAtOnce shows.
    ASSERT_TRUE(p2ptest::WaitFor(
        [&] { return p2ptest::Control(server_.port(), "{}").find(kKey) != std::string::npos; }, 5000))
        << "the camera did not register";
    // Both test settings come before Init; TearDown sets them back to nullptr and 1, so the next
    // test starts unchanged.
    P2PTanduTest_SetLocalAddresses("");
    P2PTanduTest_SetTimeScale(kScale);
    ASSERT_EQ(P2PTandu_Init("127.0.0.2", server_port, ""), 0);
    handle_ = P2PTandu_Create();
    ASSERT_GT(handle_, 0);
    ASSERT_EQ(P2PTandu_SetCallback(handle_, &tandutest::Events::Callback, &events_), 0);
  }
  void TearDown() override {
    // handle_ is 0 when a test has already released its handle itself.
    if (handle_) {
      P2PTandu_Stop(handle_);
      P2PTandu_Release(handle_);
    }
    // Cleanup runs here even after a test's own Cleanup, so a second call has to be harmless.
    P2PTandu_Cleanup();
    P2PTanduTest_SetTimeScale(1);
    P2PTanduTest_SetLocalAddresses(nullptr);
    // A range of 0, 0 undoes a range a test set, so later tests get any local port again.
    P2PTandu_SetPortRange(0, 0);
    camera_.Stop();
    server_.Stop();
  }
  // The connection's latest state event after `from` events, waiting for `status`.
  bool WaitState(int id, int status, int ms, size_t from = 0) {
    return p2ptest::WaitFor(
        [&] {
          std::lock_guard<std::mutex> lock(events_.mu);
          for (size_t i = from; i < events_.seen.size(); ++i) {
            const Event& e = events_.seen[i];
            if (e.event == 0xff && e.param == id && e.status == status) return true;
          }
          return false;
        },
        ms);
  }
  // Connects and waits for the connection to come up; its local port.
  int Up(int remote, int local = 0) {
    // A connection id of 0 or less, or no state 1 within 15000 ms, gives 0; callers treat 0 as
    // failure.
    const int id = P2PTandu_Connect(handle_, kKey, remote, local);
    if (id <= 0 || !WaitState(id, 1, 15000)) return 0;
    return P2PTandu_GetLocalPort(handle_, id);
  }

  zrtest::SimProcess server_, camera_;
  tandutest::Events events_;
  int handle_ = 0;
  int threads_before_ = 0;
};

TEST_F(P2PTanduConnect, ConnectionComesUpOnAPortOfTheRangeAndReachesTheWebPage) {
  const int first = tandutest::UnusedPort();
  ASSERT_GT(first, 0);
  // The range includes both ends, 11 ports from first to first + 10.
  ASSERT_EQ(P2PTandu_SetPortRange(first, first + 10), 0);
  const int id = P2PTandu_Connect(handle_, kKey, kWebPort, 0);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(WaitState(id, 1, 15000)) << "no 0xff 1 for the connection";
  {
    std::lock_guard<std::mutex> lock(events_.mu);
    // The first event of the handle carries the camera's key as its text.
    EXPECT_EQ(events_.seen.front().text, kKey);
  }
  const int port = P2PTandu_GetLocalPort(handle_, id);
  EXPECT_GE(port, first);
  EXPECT_LE(port, first + 10);

  // Bytes written to the local port reach the camera's web port, so the reply is the camera's
  // page.
  const int s = p2ptest::TcpConnect("127.0.0.1", port);
  ASSERT_GE(s, 0);
  const std::string get = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_TRUE(p2ptest::SendAll(s, std::vector<uint8_t>(get.begin(), get.end())));
  // Reads up to 100000 bytes or for 5000 ms, whichever ends first.
  const std::vector<uint8_t> page = p2ptest::ReadFor(s, 100000, 5000);
  close(s);
  const std::string text(page.begin(), page.end());
  EXPECT_NE(text.find("200 OK"), std::string::npos) << text;
  EXPECT_NE(text.find(kKey), std::string::npos) << text;

  // A local port asked for is exactly that one; a port already taken fails.
  const int asked = tandutest::UnusedPort();
  const int second = P2PTandu_Connect(handle_, kKey, kWebPort, asked);
  ASSERT_GT(second, 0);
  EXPECT_EQ(P2PTandu_GetLocalPort(handle_, second), asked);
  // The asked port is held by `second`, so a third connection on it is refused with 0 instead of
  // an id.
  EXPECT_EQ(P2PTandu_Connect(handle_, kKey, kWebPort, asked), 0);

  // Closed: its port is gone, a second close is ignored, no more events.
  EXPECT_EQ(P2PTandu_Disconnect(handle_, id), 0);
  // A closed or unknown connection id reads back as 0xFFFF, not as 0.
  EXPECT_EQ(P2PTandu_GetLocalPort(handle_, id), 0xFFFF);
  EXPECT_EQ(P2PTandu_Disconnect(handle_, id), 0);
  EXPECT_EQ(P2PTandu_CloseConnection(handle_, 0), 0);
  // A refused TCP connect shows the listener was closed along with the connection.
  EXPECT_LT(p2ptest::TcpConnect("127.0.0.1", port), 0) << "the local port still listens";
}

TEST_F(P2PTanduConnect, LoginAndDeviceInformationGoThroughTheLoginConnection) {
  const int id = P2PTandu_Connect(handle_, kKey, kDevicePort, 0);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(WaitState(id, 1, 15000));
  const int port = P2PTandu_GetLocalPort(handle_, id);
  // A wrong password gives 1 and adds no login to the count, while each accepted login adds one.
  EXPECT_EQ(P2PTandu_LoginDevice(handle_, kKey, port, "admin", "wrong"), 1);
  EXPECT_EQ(P2PTanduTest_LoginCount(handle_, kKey), 0);
  ASSERT_EQ(P2PTandu_LoginDevice(handle_, kKey, port, "admin", "admin"), 0);
  ASSERT_EQ(P2PTandu_LoginDevice(handle_, kKey, port, "admin", "admin"), 0);
  EXPECT_EQ(P2PTanduTest_LoginCount(handle_, kKey), 2);
  ASSERT_EQ(P2PTandu_GetDevInfo(handle_, kKey), 0);
  Event e;
  ASSERT_TRUE(events_.Wait(0x101, &e));
  ASSERT_EQ(e.status, 0) << e.text;
  tandutest::Parsed info(e.text);
  EXPECT_EQ(info.Str("dev_id"), kKey);
  EXPECT_EQ(info.Int("dev_port"), kDevicePort);
  EXPECT_EQ(info.Int("dev_http_port"), kWebPort);
  EXPECT_EQ(P2PTandu_LogoutDevice(handle_, kKey), 0);
  // A logout removes one login, leaving 1 of the 2.
  EXPECT_EQ(P2PTanduTest_LoginCount(handle_, kKey), 1);
}

TEST_F(P2PTanduConnect, AnOfflineCameraFailsItsConnectionAndLoginAtOnce) {
  const int id = P2PTandu_Connect(handle_, "NOT-THERE", kDevicePort, 0);
  ASSERT_GT(id, 0);
  EXPECT_TRUE(WaitState(id, -1, 8000)) << "no 0xff -1 for an offline camera";
  const int port = P2PTandu_GetLocalPort(handle_, id);
  const auto start = Clock::now();
  // The connection already failed, so the login is expected to fail at once rather than wait for a
  // peer that never answers.
  EXPECT_LT(P2PTandu_LoginDevice(handle_, "NOT-THERE", port, "admin", "admin"), 0);
  EXPECT_LT(MsSince(start), 500);
}

TEST_F(P2PTanduConnect, AnOfflineCameraIsReportedUpOnceItComesOnline) {
  const int id = P2PTandu_Connect(handle_, "LATE-CAM", kWebPort, 0);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(WaitState(id, -1, 8000));
  zrtest::SimProcess late;
  const int server_port = p2ptest::FirstServerPort(server_.port());
  ASSERT_TRUE(late.Start("tools/p2psim/camera_peer.py",
                         {"--bind", "127.0.0.6", "--server", "127.0.0.2:" + std::to_string(server_port),
                          "--peer-id", "LATE-CAM", "--time-scale", std::to_string(kScale)},
                         10));
  // The same connection id goes from -1 to 1 without a new Connect once the late camera registers.
  EXPECT_TRUE(WaitState(id, 1, 20000)) << "the connection did not come up with the camera";
}

TEST_F(P2PTanduConnect, ADroppedSessionIsReportedAndComesBack) {
  const int id = P2PTandu_Connect(handle_, kKey, kWebPort, 0);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(WaitState(id, 1, 15000));
  const size_t before = events_.Size();
  // The control command makes the camera drop its session with the library.
  p2ptest::Control(camera_.port(), R"({"close": true})");
  EXPECT_TRUE(WaitState(id, -2, 10000, before)) << "no drop reported";
  EXPECT_TRUE(WaitState(id, 1, 20000, before)) << "the connection did not come back";
}

// The hook runs inside the library's callback and calls back into it: it closes the first
// connection that comes up and opens a new one, all from the callback.
TEST_F(P2PTanduConnect, CallbacksReconnectAndStopPromptly) {
  std::atomic<int> reopened{0};
  events_.hook = [&](const Event& e) {
    // reopened stays 0 until the hook's Connect returns, so only the first up event is handled;
    // later ones, including the new connection's own, are passed over.
    if (e.event != 0xff || e.status != 1 || reopened) return;
    P2PTandu_GetLocalPort(e.handle, e.param);
    P2PTandu_Disconnect(e.handle, e.param);
    reopened = P2PTandu_Connect(e.handle, kKey, kWebPort, 0);
  };
  ASSERT_GT(P2PTandu_Connect(handle_, kKey, kWebPort, 0), 0);
  ASSERT_TRUE(p2ptest::WaitFor([&] { return reopened.load() > 0; }, 15000));
  EXPECT_TRUE(WaitState(reopened, 1, 15000));
  // Three connections are left pending, so Stop has work in flight to cut short.
  for (int i = 0; i < 3; ++i) P2PTandu_Connect(handle_, kKey, kDevicePort, 0);
  const auto start = Clock::now();
  EXPECT_EQ(P2PTandu_Stop(handle_), 0);
  EXPECT_LT(MsSince(start), 2000);
  // The count taken right after Stop is the baseline; any later event would mean a callback came
  // after Stop returned.
  const size_t after = events_.Size();
  P2PTandu_Release(handle_);
  // Zeroing handle_ makes TearDown skip its Stop and Release for the already released handle.
  handle_ = 0;
  P2PTandu_Cleanup();
  EXPECT_TRUE(p2ptest::WaitFor([&] { return zrtest::ProcessThreadCount() <= threads_before_; }, 3000))
      << zrtest::ProcessThreadCount() << " threads after Cleanup, " << threads_before_ << " before";
  // Every thread of the library ended: no event followed the stop.
  EXPECT_EQ(events_.Size(), after) << "an event after Stop";
}

// A window procedure with default handling only, which is all a window for drawing needs.
LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// A camera peer whose device names the RTSP server's port for its streams.
class P2PTanduConnectPlay : public P2PTanduConnect {
 protected:
  // Skipped where the RTSP simulator cannot run; the camera peer is then started with that
  // server's port for its streams.
  void SetUp() override {
    ZR_SKIP_MISSING_IF(!zrtest::HaveSimRtsp()) << "no GStreamer RTSP server for /usr/bin/python3";
    rtsp_ = std::make_unique<zrtest::SimRtsp>(std::vector<std::string>{"--channels", "1"});
    ASSERT_GT(rtsp_->port(), 0);
    StartWorld({"--rtsp-port", std::to_string(rtsp_->port())});
  }
  std::unique_ptr<zrtest::SimRtsp> rtsp_;
};

// The stream comes through a port of the library's own forwarded to the camera.
TEST_F(P2PTanduConnectPlay, LivePlayThroughTheForwardedRtspPort) {
  // Up returns the local port of the login connection, or 0 if it did not come up.
  const int login = Up(kDevicePort);
  ASSERT_GT(login, 0);
  ASSERT_EQ(P2PTandu_LoginDevice(handle_, kKey, login, "admin", "admin"), 0);
  // A visible 320 by 240 window is made for the library to draw the stream into.
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = u"tandu-p2p-play";
  RegisterClassExW(&wc);
  HWND w = CreateWindowExW(0, u"tandu-p2p-play", u"pane", WS_VISIBLE, 0, 0, 320, 240, 0, 0,
                           nullptr, nullptr);
  ASSERT_EQ(P2PTandu_StartPlay(handle_, w, kKey, 1, 1), 0);
  // Any picture: the window's black turns into the bars' colours.
  EXPECT_TRUE(p2ptest::WaitFor(
      [&] {
        zrw32::test::Image image;
        if (!zrw32::test::Capture(w, &image)) return false;
        int bright = 0;
        // Each pixel's low 24 bits are compared as one number with 0x808080, not channel by
        // channel. In a 320 by 240 capture, more than 19200 of the 76800 pixels must pass.
        for (uint32_t p : image.pixels) bright += (p & 0xFFFFFF) > 0x808080;
        return bright > static_cast<int>(image.pixels.size() / 4);
      },
      15000))
      << "nothing drawn through the forwarded port";
  EXPECT_EQ(P2PTandu_StopPlay(handle_, kKey, 1), 0);
  DestroyWindow(w);
  UnregisterClassW(u"tandu-p2p-play", nullptr);
}

}  // namespace
