// Device commands on the client manager's tunnels against a device that
// trickles its reply: closing the tunnel ends a command waiting for its reply
// at once, and a second command waiting for the busy tunnel holds no list
// lock meanwhile (the registry stays free for everyone else).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "sdk/clientmgr/c2d_tunnel.h"
#include "sdk/clientmgr/clientmgr.h"
#include "sdk/clientmgr/clientmgr_tunnel.h"
#include "tests/integration/p2p_forward_env.h"
#include "tests/support/hostile_device_peer.h"

namespace {

using namespace p2ptest;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Connected {
  std::atomic<int> count{0};
  static int Callback(void* user, clientmgr*, int code, intptr_t, int state, const char*, int) {
    if (code == ZR_EV_P2P_TUNNEL && state == 1) static_cast<Connected*>(user)->count.fetch_add(1);
    return 0;
  }
};

class ClientmgrTunnelCommands : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.ok());
    modulus_file_ = TempLog("modulus");
    ASSERT_TRUE(world_.Start({"--device-modulus-file", modulus_file_, "--forward",
                              "127.0.0.1:81=127.0.0.1:" + std::to_string(peer_.port())},
                             1));
    setenv("ZRONVIF_DEVICE_RSA_PUBLIC_KEY", FileFirstLine(modulus_file_).c_str(), 1);
    clientmgr_startup();
    manager_ = clientmgr_create();
    ASSERT_NE(manager_, nullptr);
    clientmgr_set_callback(manager_, Connected::Callback, &connected_);
  }
  void TearDown() override {
    clientmgr_shutdown();
    world_.Stop();
    peer_.Stop();
    unsetenv("ZRONVIF_DEVICE_RSA_PUBLIC_KEY");
    std::remove(modulus_file_.c_str());
  }
  // A tunnel to the trickling device whose local socket is connected.
  intptr_t Tunnel() {
    const int before = connected_.count.load();
    const intptr_t t = clientmgr_open_channel(manager_, "CAM0001", "127.0.0.1", 81, "admin", "secret");
    EXPECT_GT(t, 0);
    EXPECT_TRUE(WaitFor([&] { return connected_.count.load() > before; }, 15000));
    return t;
  }
  // Starts "c2d.get_devinfo" on its own thread and waits until the device
  // trickles its reply.
  std::thread Busy(intptr_t tunnel, std::atomic<int>* result) {
    const int sent = peer_.bytes_sent();
    std::thread t([=] { result->store(c2d_get_devinfo(manager_, tunnel, "admin", "secret", nullptr)); });
    EXPECT_TRUE(WaitFor([&] { return peer_.bytes_sent() >= sent + 2; }, 10000));
    return t;
  }

  Connected connected_;
  zrtest::HostileDevicePeer peer_{zrtest::HostileDevicePeer::Mode::kTrickleReply, 300};
  ForwardWorld world_;
  std::string modulus_file_;
  clientmgr* manager_ = nullptr;
};

TEST_F(ClientmgrTunnelCommands, CloseEndsACommandWaitingForItsReply) {
  const intptr_t tunnel = Tunnel();
  std::atomic<int> result{1};
  std::thread command = Busy(tunnel, &result);
  const auto start = Clock::now();
  EXPECT_EQ(clientmgr_close_channel(manager_, tunnel), 0);
  const double took = SecondsSince(start);
  command.join();
  RecordProperty("close seconds", std::to_string(took));
  EXPECT_LT(took, 1.0);
  EXPECT_EQ(result.load(), -5);
}

TEST_F(ClientmgrTunnelCommands, ASecondCommandWaitsForTheTunnelWithNoListHeld) {
  const intptr_t tunnel = Tunnel();
  std::atomic<int> first{1}, second{1};
  std::thread command = Busy(tunnel, &first);
  std::thread ptz([&] { second.store(c2d_ptz(manager_, tunnel, 1, 0, 6, 5)); });
  double slowest = 0;
  const auto window = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < window && first.load() == 1) {
    const auto start = Clock::now();
    clientmgr_set_callback(manager_, Connected::Callback, &connected_);
    slowest = std::max(slowest, SecondsSince(start));
    // The sampling period of the measurement, not a wait for something.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  RecordProperty("slowest registration seconds", std::to_string(slowest));
  EXPECT_LT(slowest, 0.5);
  EXPECT_EQ(first.load(), 1);  // the first command still ran
  // Closing ends both: the reading one at once, the waiting one when it gets the tunnel.
  EXPECT_EQ(clientmgr_close_channel(manager_, tunnel), 0);
  command.join();
  ptz.join();
  EXPECT_EQ(first.load(), -5);
  EXPECT_EQ(second.load(), -3);
}

}  // namespace
