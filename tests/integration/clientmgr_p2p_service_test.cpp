// The client manager starts the P2P service against the P2P_SERVER setting
// and stops it with every thread at shutdown; with the unconfigured default
// server the service waits for the first P2P use.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "sdk/clientmgr/clientmgr.h"
#include "sdk/clientmgr/clientmgr_tunnel.h"
#include "sdk/clientmgr/play_session.h"
#include "sdk/net/netchan_p2p.h"
#include "tests/integration/p2p_forward_env.h"
#include "tests/support/test_env.h"

namespace {

using namespace p2ptest;

TEST(ClientmgrP2pService, StartsWithTheConfiguredServerAndStopsAtShutdown) {
  const int threads_before = zrtest::ProcessThreadCount();
  zrtest::SimProcess server;
  const std::string log = TempLog("mgr-server");
  ASSERT_TRUE(server.Start("tools/p2psim/nat_server.py",
                           {"--servers", "127.0.0.2:0,127.0.0.3:0", "--relay", "127.0.0.4:0", "--log", log}, 10));
  const int port = FirstServerPort(server.port());
  ASSERT_GT(port, 0);
  setenv("ZRONVIF_P2P_SERVER", ("127.0.0.2:" + std::to_string(port)).c_str(), 1);
  EXPECT_EQ(p2p_status(), -1);
  clientmgr_startup();
  EXPECT_TRUE(WaitFor([] { return p2p_status() == 1; }, 10000));
  EXPECT_EQ(p2p_init("127.0.0.2", port, ""), 0);  // runs already
  clientmgr_startup();                            // a second start keeps it
  EXPECT_NE(p2p_status(), -1);
  clientmgr_shutdown();
  EXPECT_EQ(p2p_status(), -1);
  unsetenv("ZRONVIF_P2P_SERVER");
  server.Stop();
  std::remove(log.c_str());
  EXPECT_TRUE(WaitFor([&] { return zrtest::ProcessThreadCount() <= threads_before; }, 5000));
}

// An empty server setting names no server: the start leaves the service
// stopped, as with the setting unset.
TEST(ClientmgrP2pService, AnEmptyServerStartsNothing) {
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(value ? "empty" : "unset");
    if (value) {
      setenv("ZRONVIF_P2P_SERVER", value, 1);
    } else {
      unsetenv("ZRONVIF_P2P_SERVER");
    }
    const int threads_before = zrtest::ProcessThreadCount();
    clientmgr_startup();
    EXPECT_EQ(p2p_status(), -1);
    EXPECT_EQ(zrtest::ProcessThreadCount(), threads_before);
    clientmgr_shutdown();
    unsetenv("ZRONVIF_P2P_SERVER");
  }
}

struct FirstUse {
  const char* name;
  std::function<void(clientmgr*)> use;
};

// Each use answers as it did when the service ran from the start without a
// server to register with.
TEST(ClientmgrP2pService, TheDefaultServerStartsNothingBeforeTheFirstP2pUse) {
  unsetenv("ZRONVIF_P2P_SERVER");
  const FirstUse uses[] = {
      // The service never registers: the tunnel gives up after its 5 s wait.
      {"tunnel", [](clientmgr* m) { EXPECT_EQ(clientmgr_open_p2p(m, "CAM0001", "admin", "admin"), 0); }},
      // A running service without a server has no answer (-1); -2 would be
      // the query of a service that never started.
      {"peer query", [](clientmgr*) { EXPECT_EQ(netchan_p2p_peer_online("CAM0001"), -1); }},
      {"play",
       [](clientmgr*) {
         int player = 0;
         play_session* s = ONVIF_EASY_StartPlayUrl("rtsp://camera:554/h264", "CAM0001", "admin", "admin", 0, 0,
                                                   &player);
         ASSERT_NE(s, nullptr);
         EXPECT_TRUE(WaitFor([] { return p2p_status() != -1; }, 10000));
         ONVIF_EASY_StopPlay(s);
       }},
  };
  for (const FirstUse& u : uses) {
    SCOPED_TRACE(u.name);
    const int threads_before = zrtest::ProcessThreadCount();
    clientmgr_startup();
    clientmgr* manager = clientmgr_create();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(p2p_status(), -1);
    EXPECT_EQ(zrtest::ProcessThreadCount(), threads_before);
    u.use(manager);
    EXPECT_EQ(p2p_status(), 0);  // running, never registered
    EXPECT_GT(zrtest::ProcessThreadCount(), threads_before);
    clientmgr_shutdown();
    EXPECT_EQ(p2p_status(), -1);
    EXPECT_TRUE(WaitFor([&] { return zrtest::ProcessThreadCount() <= threads_before; }, 5000));
    // After the shutdown a late use starts nothing.
    netchan_p2p_use();
    EXPECT_EQ(p2p_status(), -1);
  }
}

// With the unconfigured default server a tunnel's first use waits for the
// service, which never registers. That wait holds no lock of the client
// manager: calls that take the manager list go on meanwhile, and the tunnel
// gives up after its one wait. The shutdown ends such a wait at once.
TEST(ClientmgrP2pService, AWaitForTheServiceHoldsNoListAndEndsAtShutdown) {
  using Clock = std::chrono::steady_clock;
  unsetenv("ZRONVIF_P2P_SERVER");
  const int threads_before = zrtest::ProcessThreadCount();
  clientmgr_startup();
  clientmgr* manager = clientmgr_create();
  ASSERT_NE(manager, nullptr);
  std::atomic<intptr_t> result{1};
  std::atomic<bool> returned{false};
  const auto open_tunnel = [&] {
    returned.store(false);
    return std::thread([&] {
      result.store(clientmgr_open_p2p(manager, "CAM0001", "admin", "admin"));
      returned.store(true);
    });
  };
  std::thread opener = open_tunnel();
  ASSERT_TRUE(WaitFor([] { return p2p_status() != -1; }, 5000));  // started by the tunnel, which waits now
  // Until the tunnel gives up (and a while beyond), every registration is quick.
  double slowest = 0;
  const auto window = Clock::now() + std::chrono::seconds(7);
  while (Clock::now() < window && !returned.load()) {
    const auto start = Clock::now();
    clientmgr_set_callback(manager, nullptr, nullptr);
    slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - start).count());
    // The sampling period of the measurement, not a wait for something.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  opener.join();
  EXPECT_LT(slowest, 0.5);
  EXPECT_EQ(result.load(), 0);

  // Started again, a tunnel waits again; the shutdown ends its wait: it has
  // returned by the time the shutdown has, give or take its last steps.
  clientmgr_shutdown();
  clientmgr_startup();
  manager = clientmgr_create();
  ASSERT_NE(manager, nullptr);
  opener = open_tunnel();
  ASSERT_TRUE(WaitFor([] { return p2p_status() == 0; }, 5000));
  clientmgr_shutdown();
  EXPECT_TRUE(WaitFor([&] { return returned.load(); }, 1000));
  opener.join();
  EXPECT_LE(result.load(), 0);
  EXPECT_EQ(p2p_status(), -1);
  EXPECT_TRUE(WaitFor([&] { return zrtest::ProcessThreadCount() <= threads_before; }, 5000));
}

}  // namespace
