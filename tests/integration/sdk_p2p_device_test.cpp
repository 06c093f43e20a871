// P2P devices through the exports: tunnels to the simulated camera peer's
// device-command service, the workers' events, binds with their reply forms,
// stopping and releasing, and PTZ as a device command.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "include/ZROnvif.h"
#include "platform/win32/thread.h"
#include "sdk/client/p2p_device.h"
#include "sdk/client/p2p_device_test.h"
#include "sdk/clientmgr/clientmgr.h"
#include "sdk/clientmgr/clientmgr_tunnel.h"
#include "tests/integration/p2p_forward_env.h"
#include "tests/support/event_log.h"
#include "tests/support/scripted_tcp_server.h"

namespace {

using namespace p2ptest;
constexpr char kToken[] = "Tk3nForTests0123";

using Event = zrtest::LoggedEvent;
using Events = zrtest::EventLog;

class P2pDevice : public ::testing::Test {
protected:
  void SetUp() override {
    modulus_file_ = TempLog("modulus");
    ASSERT_TRUE(world_.Start({"--tunnel-token", kToken, "--dev-pass", "secret", "--device-modulus-file", modulus_file_, "--forward",
                              "127.0.0.1:80=127.0.0.1:" + std::to_string(echo_.port())},
                             1));
    std::ifstream in(modulus_file_);
    std::string modulus;
    std::getline(in, modulus);
    ASSERT_EQ(modulus.size(), 128u);
    setenv("ZRONVIF_DEVICE_RSA_PUBLIC_KEY", modulus.c_str(), 1);
    setenv("ZRONVIF_C2D_TUNNEL_TOKEN", kToken, 1);
    setenv("ZRONVIF_P2P_SERVER", ("127.0.0.2:" + std::to_string(world_.server_port)).c_str(), 1);
    ZRCliInit();
    ZRCliSetCallback(Events::Callback, &events_);
  }
  void TearDown() override {
    events_.SetHook(nullptr);
    ZRCliSetCallback(nullptr, nullptr);  // the events outlive no test
    ZRCliUnInit();
    world_.Stop();
    for (const char* name : {"ZRONVIF_DEVICE_RSA_PUBLIC_KEY", "ZRONVIF_C2D_TUNNEL_TOKEN", "ZRONVIF_P2P_SERVER"})
      unsetenv(name);
    std::remove(modulus_file_.c_str());
  }
  // A P2P device whose tunnel reported itself connected.
  ZRHandle Connected(int port = 0, const char* peer = "CAM0001") {
    const ZRHandle h = ZRCCreateDeviceP2P(peer, "127.0.0.1", port, "admin", "secret");
    EXPECT_NE(h, 0);
    Event e{};
    EXPECT_TRUE(events_.Wait(h, 256, 15000, &e));
    EXPECT_EQ(e.status, 1);
    return h;
  }
  std::vector<std::string> DeviceLog(const std::string& msg) {
    return LogLines(world_.camera_log, {"\"devcmd\"", "\"msg\": \"" + msg + "\""});
  }
  // The camera's log line of the first such device command, once it is written.
  std::string FirstDeviceLog(const std::string& msg) {
    std::vector<std::string> lines;
    WaitFor([&] { return !(lines = DeviceLog(msg)).empty(); }, 5000);
    return lines.empty() ? "" : lines[0];
  }
  // A device-information request for an offline peer: started, and -8 at once.
  void ExpectOfflineAtOnce(ZRHandle h) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(ZRCStartGetDeviceInfo(h), 0);
    Event e{};
    ASSERT_TRUE(events_.Wait(h, 0x10000018, 5000, &e));
    EXPECT_EQ(e.status, -8);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
  // Answers the server sent to peer queries so far.
  size_t QueryAnswers() { return LogLines(world_.server_log, {"\"what\": \"query_answer\""}).size(); }
  // Fields of a device-information request as the camera read them.
  static void ExpectInformationRequest(const std::string& line) {
    for (const char* part : {"\"k_ok\": true", "\"dev_user\": \"admin\"", "\"dev_pass\": \"secret\""})
      EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
    EXPECT_EQ(Field(line, "framed_length"), Field(line, "body_length"));
  }
  void Mode(const std::string& mode) { Control(world_.camera.port(), "{\"devcmd\": \"" + mode + "\"}"); }

  zrtest::ScriptedTcpServer echo_{[](zrtest::TcpPeer& p) { p.Hold(); }};
  ForwardWorld world_;
  Events events_;
  std::string modulus_file_;
};

TEST_F(P2pDevice, DeviceInformationThroughTheTunnel) {
  const ZRHandle h = Connected();
  EXPECT_EQ(ZRCStartGetDeviceInfo(h), 0);
  EXPECT_EQ(ZRCStartGetDeviceInfo(h), -1);  // its worker runs
  Event e{};
  ASSERT_TRUE(events_.Wait(h, 0x10000018, 10000, &e));
  EXPECT_EQ(e.status, 0);
  EXPECT_NE(e.data.find("\"model\":\"SimCam\""), std::string::npos) << e.data;
  ExpectInformationRequest(FirstDeviceLog("c2d.get_devinfo"));
  EXPECT_EQ(DeviceLog("c2d.get_devinfo").size(), 1u);
  EXPECT_EQ(ZRCRealseDeviceP2P(h), 0);
  EXPECT_EQ(ZRCStartGetDeviceInfo(h), -1);  // released
}

// A device opened by peer id that the library's stop frees (never
// released): its connect thread is joined and its handle closed, as a release
// does, in every start and stop.
TEST_F(P2pDevice, DevicesByPeerIdFreedByTheStopLeaveNoThreadObject) {
  ZRCliUnInit();
  const int before = zrwin::test::LiveThreadObjects();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ZRCliInit();
    ZRCliSetCallback(Events::Callback, &events_);
    // Registered again with the server: the peer is seen online, so the
    // device starts its connect thread.
    ASSERT_TRUE(WaitFor([] { return p2p_status() == 1; }, 10000));
    const ZRHandle h = ZRCliCreateDevConnect("CAM0001", "127.0.0.1", 80, "admin", "secret");
    ASSERT_NE(h, 0);
    Event e{};
    ASSERT_TRUE(events_.Wait(h, 256, 15000, &e));  // its connect thread opened the tunnel
    EXPECT_EQ(e.status, 1);
    ZRCliUnInit();
    EXPECT_TRUE(WaitFor([&] { return zrwin::test::LiveThreadObjects() <= before; }, 5000))
        << zrwin::test::LiveThreadObjects() << " thread objects, " << before << " before";
  }
  ZRCliInit();
  ZRCliSetCallback(Events::Callback, &events_);
}

TEST_F(P2pDevice, AGivenPortIsTheTargetOnTheCameraSide) {
  const ZRHandle h = Connected(80);
  EXPECT_TRUE(WaitFor([&] { return !LogLines(world_.camera_log, {"forward_open", "127.0.0.1:80\""}).empty(); }, 5000));
  ZRCRealseDeviceP2P(h);
}

TEST_F(P2pDevice, OfflinePeerIsReportedAtOnce) {
  const ZRHandle h = ZRCCreateDeviceP2P("NOSUCHCAM", "127.0.0.1", 0, "admin", "secret");
  ASSERT_NE(h, 0);
  ExpectOfflineAtOnce(h);
  ZRCStopGetDeviceInfo(h);
}

// The camera falls silent: still online at the server, but no tunnel connects.
TEST_F(P2pDevice, TunnelThatNeverConnectsIsReportedAfterEightSeconds) {
  Control(world_.camera.port(), "{\"faults\": {\"silent\": true}}");
  const ZRHandle h = ZRCCreateDeviceP2P("CAM0001", "127.0.0.1", 0, "admin", "secret");
  ASSERT_NE(h, 0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(ZRCStartGetDeviceInfo(h), 0);
  Event e{};
  ASSERT_TRUE(events_.Wait(h, 0x10000018, 15000, &e));
  EXPECT_EQ(e.status, -6);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(7500));
  ZRCStopGetDeviceInfo(h);
}

TEST_F(P2pDevice, StopWhileWaitingForTheTunnel) {
  Control(world_.camera.port(), "{\"faults\": {\"silent\": true}}");
  const ZRHandle h = ZRCCreateDeviceP2P("CAM0001", "127.0.0.1", 0, "admin", "secret");
  const size_t answers = QueryAnswers();
  ASSERT_EQ(ZRCStartGetDeviceInfo(h), 0);
  // The worker asked whether the peer is online and now waits for the tunnel.
  ASSERT_TRUE(WaitFor([&] { return QueryAnswers() > answers; }, 5000));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ZRCStopGetDeviceInfo(h), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(events_.Count(h, 0x10000018), 0u);
  EXPECT_EQ(ZRCStartGetDeviceInfo(h), -1);
}

TEST_F(P2pDevice, ReleaseFromTheWorkersOwnCallback) {
  const ZRHandle h = Connected();
  events_.SetHook([](const Event& e) {
    if (e.code == 0x10000018) ZRCRealseDeviceP2P(e.handle);
  });
  ASSERT_EQ(ZRCStartGetDeviceInfo(h), 0);
  ASSERT_TRUE(events_.Wait(h, 0x10000018, 10000));
  EXPECT_TRUE(WaitFor([&] { return ZRCStartGetDeviceInfo(h) == -1; }, 2000));
}

TEST_F(P2pDevice, BindRepliesAndTheirResults) {
  const struct {
    const char* mode;
    int status;
  } cases[] = {{"ok", 0}, {"working", 0}, {"two", 0}, {"badjson", -7}, {"long", -7}, {"res=500", 500}, {"silent", -6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Mode(c.mode);
    events_.Clear();
    const ZRHandle h = Connected();
    ASSERT_EQ(ZRCCloudStartBindUserDirect(h, "front door"), 0);
    Event e{};
    ASSERT_TRUE(events_.Wait(h, 0x1000001c, 10000, &e));
    EXPECT_EQ(e.status, c.status);
    EXPECT_TRUE(e.data.empty());
    ZRCCloudStopBindUserDirect(h);
  }
  const auto lines = DeviceLog("c2d.bind_user");
  ASSERT_FALSE(lines.empty());
  for (const char* part : {"\"k_ok\": true", "\"dev_user\": \"admin\"", "\"dev_pass\": \"secret\"",
                           "\"bind_user\": \"\"", "\"bind_pass\": \"\"", "\"dev_name\": \"front door\""})
    EXPECT_NE(lines[0].find(part), std::string::npos) << part << " in " << lines[0];
}

TEST_F(P2pDevice, LongDeviceNamesAreRefused) {
  const ZRHandle h = Connected();
  EXPECT_EQ(ZRCCloudStartBindUserDirect(h, std::string(242, 'n').c_str()), -1);
  EXPECT_EQ(ZRCCloudStartBindUserDirect(0, "x"), -99);
  ZRCRealseDeviceP2P(h);
}

TEST_F(P2pDevice, PtzIsADeviceCommand) {
  const ZRHandle h = Connected();
  EXPECT_EQ(ZRCLiPTZCtrl(h, 1, 0, 6, 5), 501);
  const std::string line = FirstDeviceLog("c2d.ptz");
  ASSERT_FALSE(line.empty());
  EXPECT_NE(line.find("\"zs\": -5"), std::string::npos) << line;
  EXPECT_NE(line.find("\"type\": 3"), std::string::npos) << line;
  EXPECT_NE(line.find("\"k_ok\": true"), std::string::npos) << line;
  ZRCRealseDeviceP2P(h);
}

// Once its worker has answered, the device's PTZ takes the path of a device
// without a tunnel: no device command, the answer of a device without PTZ.
TEST_F(P2pDevice, PtzAfterTheAnswerIsNoDeviceCommand) {
  const ZRHandle h = Connected();
  ASSERT_EQ(ZRCStartGetDeviceInfo(h), 0);
  ASSERT_TRUE(events_.Wait(h, 0x10000018, 10000));
  EXPECT_EQ(ZRCLiPTZCtrl(h, 1, 0, 6, 5), 205);
  ZRCRealseDeviceP2P(h);
}

// A device opened with ZRCliCreateDevConnect and a peer id: asked before its
// tunnel is open, it answers through that tunnel; the tunnel's state reaches
// the application under the device's handle; the release closes the tunnel
// although the request was answered.
TEST_F(P2pDevice, DeviceOpenedWithAPeerIdAnswersThroughItsTunnel) {
  const ZRHandle h = ZRCliCreateDevConnect("CAM0001", "camera.invalid", 80, "admin", "secret");
  ASSERT_NE(h, 0);
  ASSERT_EQ(ZRCStartGetDeviceInfo(h), 0);
  Event e{};
  ASSERT_TRUE(events_.Wait(h, 0x10000018, 15000, &e));
  EXPECT_EQ(e.status, 0);
  EXPECT_NE(e.data.find("\"model\":\"SimCam\""), std::string::npos) << e.data;
  ExpectInformationRequest(FirstDeviceLog("c2d.get_devinfo"));
  ASSERT_TRUE(events_.Wait(h, 256, 1000, &e));
  EXPECT_EQ(e.status, 1);
  const auto closed = [&] { return LogLines(world_.camera_log, {"\"closed_by_peer\""}).size(); };
  const size_t closed_before = closed();
  ZRCliReleaseDevConnect(h);
  EXPECT_TRUE(WaitFor([&] { return p2p::test::MappingCount() == 0; }, 2000));
  EXPECT_TRUE(WaitFor([&] { return closed() > closed_before; }, 2000));
}

// Devices opened one after another, each released before the next (their
// handles often repeat): each start gets a worker of its own. The offline
// peer leaves each without a tunnel; its worker reports -8 at once.
TEST_F(P2pDevice, EachDeviceOpenedAfterAReleaseGetsItsOwnWorker) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    events_.Clear();
    const ZRHandle h = ZRCliCreateDevConnect("NOSUCHCAM", "camera.invalid", 80, "admin", "secret");
    ASSERT_NE(h, 0);
    ExpectOfflineAtOnce(h);
    ZRCliReleaseDevConnect(h);
  }
}

// The tunnel's local socket cannot be made when its session comes up (no
// descriptor is left): the monitor reports that failure's own code, and the
// connection once descriptors are free again.
TEST_F(P2pDevice, FailedLocalConnectReportsItsOwnCode) {
  Control(world_.camera.port(), "{\"faults\": {\"silent\": true}}");
  const auto connects = [&] { return LogLines(world_.server_log, {"\"recv\"", "\"command\": 1004"}).size(); };
  const size_t before = connects();
  const ZRHandle h = ZRCCreateDeviceP2P("CAM0001", "127.0.0.1", 0, "admin", "secret");
  ASSERT_NE(h, 0);
  // The session's sockets are open once it asked the server for the camera.
  ASSERT_TRUE(WaitFor([&] { return connects() > before; }, 5000));
  const int control = TcpConnect("127.0.0.1", world_.camera.port());
  ASSERT_GE(control, 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> filler;
  for (int fd; (fd = dup(control)) >= 0;) filler.push_back(fd);
  const std::string wake = "{\"faults\": {\"silent\": null}}\n";
  const bool sent = send(control, wake.data(), wake.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(wake.size());
  Event e{};
  const bool reported = sent && events_.Wait(h, 256, 15000, &e);
  for (const int fd : filler) close(fd);
  close(control);
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(reported);
  EXPECT_EQ(e.status, -4099);
  EXPECT_TRUE(WaitFor([&] { return events_.Count(h, 256) >= 2; }, 5000));
  const auto states = events_.Of(h);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().status, 1);
  ZRCRealseDeviceP2P(h);
}

// Tunnels whose state 1 the device layer's handler has been given, whatever
// it made of it.
struct HandledTunnels {
  static HandledTunnels& Get() {
    static HandledTunnels all;
    return all;
  }
  // Stands in for the device layer's handler and notes what it was given.
  static int Handler(void* user, clientmgr* manager, int code, intptr_t tunnel, int state, const char* text,
                     int length) {
    const int rc = p2p_state_callback(user, manager, code, tunnel, state, text, length);
    if (code == 256 && state == 1) {
      std::lock_guard<std::mutex> hold(Get().lock);
      Get().connected.push_back(tunnel);
      Get().changed.notify_all();
    }
    return rc;
  }
  // Holds the device's opening thread until its tunnel's state 1 has been
  // handled: the report comes before the device holds its tunnel.
  static void HoldUntilHandled(intptr_t tunnel) {
    std::unique_lock<std::mutex> hold(Get().lock);
    const bool handled = Get().changed.wait_for(hold, std::chrono::seconds(15), [&] {
      return std::find(Get().connected.begin(), Get().connected.end(), tunnel) != Get().connected.end();
    });
    Get().not_handled += handled ? 0 : 1;
  }
  std::mutex lock;
  std::condition_variable changed;
  std::vector<intptr_t> connected;
  int not_handled = 0;
};

// The tunnel connects before the device has filed it (either kind of
// device): the device still learns of it, reports it, and answers through it.
TEST_F(P2pDevice, TunnelConnectedBeforeTheDeviceHoldsIt) {
  const struct {
    const char* name;
    ZRHandle (*create)();
    void (*release)(ZRHandle);
  } cases[] = {
      {"by tunnel", [] { return ZRCCreateDeviceP2P("CAM0001", "127.0.0.1", 0, "admin", "secret"); },
       [](ZRHandle h) { ZRCRealseDeviceP2P(h); }},
      {"with a device context", [] { return ZRCliCreateDevConnect("CAM0001", "camera.invalid", 80, "admin", "secret"); },
       ZRCliReleaseDevConnect},
  };
  clientmgr_set_callback(clientmgr_default(), HandledTunnels::Handler, &events_);
  p2p_device::test::SetTunnelOpenedHook(HandledTunnels::HoldUntilHandled);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.Clear();
    const ZRHandle h = c.create();
    ASSERT_NE(h, 0);
    ASSERT_EQ(ZRCStartGetDeviceInfo(h), 0);
    Event e{};
    EXPECT_TRUE(events_.Wait(h, 0x10000018, 15000, &e));
    EXPECT_EQ(e.status, 0);
    EXPECT_TRUE(events_.Wait(h, 256, 1000, &e));
    EXPECT_EQ(e.status, 1);
    c.release(h);
  }
  p2p_device::test::SetTunnelOpenedHook(nullptr);
  std::lock_guard<std::mutex> hold(HandledTunnels::Get().lock);
  EXPECT_EQ(HandledTunnels::Get().not_handled, 0);  // each report did come before the device held its tunnel
}

// A device opened without a peer id (an ONVIF device, whatever its
// configuration) has no tunnel to send device commands through: each request
// is refused at once and nothing is reported, so no worker is left holding the
// device's slot (a later request is refused for the same reason, not as one
// that runs already).
TEST_F(P2pDevice, ADeviceWithoutAPeerIdTakesNoDeviceCommand) {
  const ZRHandle h = ZRCliCreateDevConnect("", "127.0.0.1", world_.camera.port(), "admin", "admin");
  ASSERT_NE(h, 0);
  EXPECT_EQ(ZRCStartGetDeviceInfo(h), -1);
  EXPECT_EQ(ZRCCloudStartBindUserDirect(h, "porch"), -1);
  EXPECT_EQ(ZRCStartGetDeviceInfo(h), -1);
  EXPECT_EQ(ZRCStopGetDeviceInfo(h), 0);  // no worker to stop; the device stays
  EXPECT_EQ(ZRCCloudStartBindUserDirect(h, "porch"), -1);
  EXPECT_EQ(events_.Count(h, ZR_EV_DEVICE_INFO) + events_.Count(h, ZR_EV_BIND_USER), 0u);
  ZRCliReleaseDevConnect(h);
}

TEST_F(P2pDevice, AnEmptyPeerIdOpensNoTunnel) {
  EXPECT_EQ(ZRCCreateDeviceP2P("", "127.0.0.1", 0, "admin", "secret"), 0);
  EXPECT_EQ(ZRCCreateDeviceP2P(nullptr, "127.0.0.1", 0, "admin", "secret"), 0);
  EXPECT_EQ(p2p::test::MappingCount(), 0);
}

TEST_F(P2pDevice, DeviceOpenedWithAPeerIdGetsItsTunnel) {
  const ZRHandle h = ZRCliCreateDevConnect("CAM0001", "camera.invalid", 80, "admin", "secret");
  ASSERT_NE(h, 0);
  EXPECT_TRUE(WaitFor([&] { return p2p::test::MappingCount() == 1; }, 10000));
  ZRCliReleaseDevConnect(h);
  EXPECT_EQ(p2p::test::MappingCount(), 0);
}

// With no NAT server set, a P2P device's first use waits for the P2P service,
// which never registers. ZRCliUnInit ends that wait: the call answers 0 as
// the library ends, not seconds later, and a call made after the end answers
// at once as for a library that is not running.
TEST(P2pDeviceWithoutServer, UnInitEndsTheWaitForTheService) {
  unsetenv("ZRONVIF_P2P_SERVER");
  ZRCliInit();
  std::atomic<bool> returned{false};
  std::atomic<ZRHandle> result{1};
  std::thread caller([&] {
    result.store(ZRCCreateDeviceP2P("CAM0001", "127.0.0.1", 0, "admin", "secret"));
    returned.store(true);
  });
  ASSERT_TRUE(WaitFor([] { return p2p_status() == 0; }, 5000));  // started by the call, which waits now
  ZRCliUnInit();
  EXPECT_TRUE(WaitFor([&] { return returned.load(); }, 1000));
  caller.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(ZRCCreateDeviceP2P("CAM0001", "127.0.0.1", 0, "admin", "secret"), 0);
  EXPECT_EQ(p2p_status(), -1);  // nothing started it again
}

}  // namespace
