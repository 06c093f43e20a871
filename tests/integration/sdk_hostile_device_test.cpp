// P2P device commands against hostile device-command services behind the
// tunnel: a reply trickled a byte at a time, a bind answered "working" (202)
// for ever, a 202 followed by a message that never ends. Each command ends
// within its deadline, and stopping, releasing or ending the library ends a
// command that waits for its reply at once.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "include/ZROnvif.h"
#include "tests/integration/p2p_forward_env.h"
#include "tests/support/event_log.h"
#include "tests/support/hostile_device_peer.h"

namespace {

using namespace p2ptest;
using Clock = std::chrono::steady_clock;
using Event = zrtest::LoggedEvent;
using Events = zrtest::EventLog;
using Mode = zrtest::HostileDevicePeer::Mode;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class HostileDevice : public ::testing::Test {
protected:
  // Ports on the camera's side: 81 trickles its reply (a byte every 300 ms,
  // about 60 s in all), 82 says 202 every 3 s, 83 says 202 once and then
  // trickles a message without end.
  void SetUp() override {
    for (auto* peer : {&trickle_, &working_, &working_then_trickle_}) ASSERT_TRUE((*peer)->ok());
    modulus_file_ = TempLog("modulus");
    ASSERT_TRUE(world_.Start({"--dev-pass", "secret", "--device-modulus-file", modulus_file_,
                              "--forward", Target(81, *trickle_), "--forward", Target(82, *working_),
                              "--forward", Target(83, *working_then_trickle_)},
                             1));
    const std::string modulus = FileFirstLine(modulus_file_);
    ASSERT_EQ(modulus.size(), 128u);
    setenv("ZRONVIF_DEVICE_RSA_PUBLIC_KEY", modulus.c_str(), 1);
    setenv("ZRONVIF_P2P_SERVER", ("127.0.0.2:" + std::to_string(world_.server_port)).c_str(), 1);
    ZRCliInit();
    ZRCliSetCallback(Events::Callback, &events_);
  }
  void TearDown() override {
    ZRCliSetCallback(nullptr, nullptr);
    ZRCliUnInit();
    world_.Stop();
    for (auto* peer : {&trickle_, &working_, &working_then_trickle_}) (*peer)->Stop();
    for (const char* name : {"ZRONVIF_DEVICE_RSA_PUBLIC_KEY", "ZRONVIF_P2P_SERVER"}) unsetenv(name);
    std::remove(modulus_file_.c_str());
  }
  static std::string Target(int port, const zrtest::HostileDevicePeer& peer) {
    return "127.0.0.1:" + std::to_string(port) + "=127.0.0.1:" + std::to_string(peer.port());
  }
  // The service behind `port` of the camera.
  const zrtest::HostileDevicePeer& PeerOn(int port) const {
    return port == 81 ? *trickle_ : port == 82 ? *working_ : *working_then_trickle_;
  }
  // A P2P device on `port` of the camera whose tunnel reported itself connected.
  ZRHandle Connected(int port) {
    const ZRHandle h = ZRCCreateDeviceP2P("CAM0001", "127.0.0.1", port, "admin", "secret");
    EXPECT_NE(h, 0);
    Event e{};
    EXPECT_TRUE(events_.Wait(h, 256, 15000, &e));
    EXPECT_EQ(e.status, 1);
    return h;
  }

  std::unique_ptr<zrtest::HostileDevicePeer> trickle_ =
      std::make_unique<zrtest::HostileDevicePeer>(Mode::kTrickleReply, 300);
  std::unique_ptr<zrtest::HostileDevicePeer> working_ =
      std::make_unique<zrtest::HostileDevicePeer>(Mode::kWorkingForever, 3000);
  std::unique_ptr<zrtest::HostileDevicePeer> working_then_trickle_ =
      std::make_unique<zrtest::HostileDevicePeer>(Mode::kWorkingThenTrickle, 300);
  ForwardWorld world_;
  Events events_;
  std::string modulus_file_;
};

// Each command ends with -6 within its deadline, while the device goes on:
// a trickled reply 10 s after the request, a bind whose 202 is followed by a
// message without end 10 s after that 202, and a bind answered 202 every 3 s
// after 60 s in all. One test a case, so that the real-time waits run side by
// side rather than one after another.
struct DeadlineCase {
  const char* name;
  int port;
  int event;
  double at_least, below;
  int sent_at_least;  // by the device meanwhile: a trickle, or a 202 every 3 s, all along
};

class HostileDeviceDeadline : public HostileDevice, public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(HostileDeviceDeadline, EachCommandEndsWithinItsDeadline) {
  const DeadlineCase& c = GetParam();
  const ZRHandle h = Connected(c.port);
  const auto start = Clock::now();
  ASSERT_EQ(c.event == ZR_EV_DEVICE_INFO ? ZRCStartGetDeviceInfo(h) : ZRCCloudStartBindUserDirect(h, "porch"), 0);
  Event e{};
  ASSERT_TRUE(events_.Wait(h, c.event, static_cast<int>(c.below * 1000) + 5000, &e));
  const double took = SecondsSince(start);
  RecordProperty("seconds", std::to_string(took));
  EXPECT_EQ(e.status, -6);
  EXPECT_GE(took, c.at_least);
  EXPECT_LT(took, c.below);
  EXPECT_EQ(ZRCRealseDeviceP2P(h), 0);
  EXPECT_GE(PeerOn(c.port).bytes_sent(), c.sent_at_least);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileDeviceDeadline,
    ::testing::Values(DeadlineCase{"TrickledReply", 81, ZR_EV_DEVICE_INFO, 9.5, 14.0, 11},
                      DeadlineCase{"WorkingThenNoEnd", 83, ZR_EV_BIND_USER, 9.5, 14.0, 11},
                      DeadlineCase{"WorkingForEver", 82, ZR_EV_BIND_USER, 59.5, 65.0, 19 * 11}),
    [](const ::testing::TestParamInfo<DeadlineCase>& info) { return std::string(info.param.name); });

// Stop, release and the library's end, each while the worker waits for a
// trickled reply: the call returns at once and no result is reported.
TEST_F(HostileDevice, StopReleaseAndUnInitEndAWaitingCommandAtOnce) {
  const struct {
    const char* name;
    std::function<void(ZRHandle)> end;
  } cases[] = {
      {"stop", [](ZRHandle h) { ZRCStopGetDeviceInfo(h); }},
      {"release", [](ZRHandle h) { ZRCRealseDeviceP2P(h); }},
      {"uninit", [](ZRHandle) { ZRCliUnInit(); }},  // last: the library ends here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.Clear();
    const ZRHandle h = Connected(81);
    const int sent_before = trickle_->bytes_sent();
    ASSERT_EQ(ZRCStartGetDeviceInfo(h), 0);
    ASSERT_TRUE(WaitFor([&] { return trickle_->bytes_sent() >= sent_before + 3; }, 10000));
    const auto start = Clock::now();
    c.end(h);
    const double took = SecondsSince(start);
    RecordProperty(std::string(c.name) + "_seconds", std::to_string(took));
    EXPECT_LT(took, 1.0);
    EXPECT_EQ(events_.Count(h, ZR_EV_DEVICE_INFO), 0u);
  }
}

// A second command (PTZ) on a tunnel whose device is trickling its reply waits
// for the first without holding the client manager's list: other calls that
// take the list (the callback's registration) go on at once meanwhile.
TEST_F(HostileDevice, ASecondCommandOnABusyTunnelHoldsNoListWhileItWaits) {
  const ZRHandle h = Connected(81);
  const int sent_before = trickle_->bytes_sent();
  ASSERT_EQ(ZRCStartGetDeviceInfo(h), 0);
  ASSERT_TRUE(WaitFor([&] { return trickle_->bytes_sent() >= sent_before + 2; }, 10000));
  std::thread second([&] { ZRCLiPTZCtrl(h, 1, 0, 6, 5); });
  // Over three seconds of the first command, every registration is quick.
  double slowest = 0;
  const auto window = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < window && events_.Count(h, ZR_EV_DEVICE_INFO) == 0) {
    const auto start = Clock::now();
    ZRCliSetCallback(Events::Callback, &events_);
    slowest = std::max(slowest, SecondsSince(start));
    // The sampling period of the measurement, not a wait for something.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  RecordProperty("slowest registration seconds", std::to_string(slowest));
  EXPECT_LT(slowest, 0.5);
  EXPECT_EQ(events_.Count(h, ZR_EV_DEVICE_INFO), 0u);  // the first command still ran
  Event e{};
  EXPECT_TRUE(events_.Wait(h, ZR_EV_DEVICE_INFO, 15000, &e));
  EXPECT_EQ(e.status, -6);
  second.join();
  EXPECT_EQ(ZRCRealseDeviceP2P(h), 0);
}

// A protected field the RSA wrapper refuses (an unusable device key, a cloud
// password longer than one block carries) fails the command with a status of
// its own, not the -2 of a missing manager list, and nothing reaches the
// device.
TEST_F(HostileDevice, AFieldThatCannotBeProtectedFailsTheCommand) {
  const std::string modulus = FileFirstLine(modulus_file_);
  const std::string long_password(60, 'p');
  const struct {
    const char* name;
    const char* key;             // the device key in force
    const char* cloud_password;  // the cloud login's, sent as "bind_pass"; null: none
    int event;
  } cases[] = {
      {"unusable key", "00", nullptr, ZR_EV_DEVICE_INFO},
      {"unusable key, bind", "00", nullptr, ZR_EV_BIND_USER},
      {"long cloud password, bind", modulus.c_str(), long_password.c_str(), ZR_EV_BIND_USER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.cloud_password) ZRCCloudWebLoginSp("http://127.0.0.1:9/webapi/access/a1", "alice", c.cloud_password, "key", "secret");
    const ZRHandle h = Connected(81);
    setenv("ZRONVIF_DEVICE_RSA_PUBLIC_KEY", c.key, 1);
    ASSERT_EQ(c.event == ZR_EV_DEVICE_INFO ? ZRCStartGetDeviceInfo(h)
                                          : ZRCCloudStartBindUserDirect(h, "porch"),
              0);
    Event e{};
    ASSERT_TRUE(events_.Wait(h, c.event, 10000, &e));
    EXPECT_EQ(e.status, ZR_DEVCMD_NOT_ENCRYPTED);
    EXPECT_NE(e.status, -2);
    EXPECT_EQ(ZRCRealseDeviceP2P(h), 0);
    setenv("ZRONVIF_DEVICE_RSA_PUBLIC_KEY", modulus.c_str(), 1);
    ZRCCloudLoginOut();
    events_.Clear();
  }
  EXPECT_EQ(trickle_->requests(), 0);
}

// The application ends the library from its tunnel-state callback (event 256,
// on the client manager's event thread): the end completes, and the library
// starts again and reports a new tunnel.
TEST_F(HostileDevice, UnInitFromTheTunnelStateCallbackThenInitAgain) {
  std::atomic<int> ended{0};
  events_.SetHook([&](const Event& e) {
    if (e.code == 256 && ended.load() == 0) {
      ZRCliUnInit();
      ended.store(1);
    }
  });
  const ZRHandle first = ZRCCreateDeviceP2P("CAM0001", "127.0.0.1", 81, "admin", "secret");
  ASSERT_NE(first, 0);
  ASSERT_TRUE(WaitFor([&] { return ended.load() == 1; }, 15000));
  events_.SetHook(nullptr);
  EXPECT_EQ(ZRCCreateDeviceP2P("CAM0001", "127.0.0.1", 81, "admin", "secret"), 0);  // ended
  ZRCliInit();
  ZRCliSetCallback(Events::Callback, &events_);
  events_.Clear();
  const ZRHandle again = Connected(81);
  EXPECT_NE(again, 0);
  EXPECT_EQ(ZRCRealseDeviceP2P(again), 0);
}

}  // namespace
