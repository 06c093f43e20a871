// The tunnel monitor with the P2P service's time scale at 10 (a pass every
// 100 ms): a tunnel whose session never comes is reopened three times, then
// its mapping state is reported every pass; one whose session comes reports 1.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "sdk/clientmgr/clientmgr.h"
#include "sdk/clientmgr/clientmgr_tunnel.h"
#include "tests/integration/p2p_forward_env.h"

namespace {

using namespace p2ptest;

struct States {
  std::mutex lock;
  std::vector<std::pair<intptr_t, int>> seen;  // tunnel, state
  static int Callback(void* user, clientmgr*, int code, intptr_t tunnel, int state, const char*, int) {
    auto* self = static_cast<States*>(user);
    std::lock_guard<std::mutex> hold(self->lock);
    if (code == ZR_EV_P2P_TUNNEL) self->seen.emplace_back(tunnel, state);
    return 0;
  }
  size_t Count(intptr_t tunnel, int state) {
    std::lock_guard<std::mutex> hold(lock);
    size_t n = 0;
    for (const auto& s : seen) n += s.first == tunnel && s.second == state;
    return n;
  }
};

TEST(ClientmgrTunnelMonitor, ReopensThenReportsAndReportsAConnection) {
  ForwardWorld world;
  ASSERT_TRUE(world.Start({}, 10));
  clientmgr_startup();
  clientmgr* manager = clientmgr_create();
  ASSERT_NE(manager, nullptr);
  States states;
  clientmgr_set_callback(manager, States::Callback, &states);

  const intptr_t up = clientmgr_open_p2p(manager, "CAM0001", "admin", "admin");
  ASSERT_GT(up, 0);
  EXPECT_TRUE(WaitFor([&] { return states.Count(up, 1) == 1; }, 10000));

  // Taken before the open, which starts the passes.
  const auto start = std::chrono::steady_clock::now();
  const intptr_t lost = clientmgr_open_p2p(manager, "NOSUCHCAM", "admin", "admin");
  ASSERT_GT(lost, 0);
  // 10 passes without a session, three reopens, then a report every pass.
  EXPECT_TRUE(WaitFor([&] { return states.Count(lost, 0) >= 3; }, 15000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
  EXPECT_EQ(p2p::test::MappingCount(), 2);  // reopened in place, never more
  EXPECT_EQ(states.Count(up, 1), 1u);       // a state is reported when it changes

  EXPECT_EQ(clientmgr_close_channel(manager, lost), 0);
  EXPECT_EQ(clientmgr_close_channel(manager, up), 0);
  EXPECT_EQ(p2p::test::MappingCount(), 0);
  clientmgr_shutdown();
  world.Stop();
}

}  // namespace
