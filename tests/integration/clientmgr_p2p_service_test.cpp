// The client manager starts the P2P service against the P2P_SERVER setting
// and stops it with every thread at shutdown.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sdk/clientmgr/clientmgr.h"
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

}  // namespace
