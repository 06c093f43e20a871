// The P2P client library's LAN search in namespaces the test makes: the
// library in one, simulated camera peers in LAN mode in the other, joined by
// a veth pair with multicast routed over it.
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/integration/p2ptandu_env.h"
#include "tests/support/netns.h"
#include "tests/support/needs.h"

namespace {

using tandutest::Event;

TEST(P2PTanduSearch, OneEventPerAnsweringCamera) {
  const std::string why = zrtest::NetnsUnavailable();
  ZR_SKIP_MISSING_IF(!why.empty()) << why;
  for (int cameras : {0, 2}) {
    SCOPED_TRACE(cameras);
    zrtest::NetnsLan lan("tsrc", {"10.97.0.1"}, {"10.97.0.2"});
    ASSERT_TRUE(lan.ok());
    std::vector<std::unique_ptr<zrtest::SimProcess>> peers;
    ASSERT_TRUE(zrtest::InNetns(lan.far_ns(), [&] {
      for (int i = 0; i < cameras; ++i) {
        peers.push_back(std::make_unique<zrtest::SimProcess>());
        peers.back()->Start("tools/p2psim/camera_peer.py",
                            {"--lan", "--peer-id", "LANCAM" + std::to_string(i), "--bind", "10.97.0.2",
                             "--server", "10.97.0.2:9"},
                            15);
      }
    }));
    for (auto& p : peers) ASSERT_TRUE(p->running());
    tandutest::Events events;
    ASSERT_TRUE(zrtest::InNetns(lan.near_ns(), [&] {
      ASSERT_EQ(P2PTandu_Init("127.0.0.1", 9, ""), 0);
      const int h = P2PTandu_Create();
      P2PTandu_SetCallback(h, &tandutest::Events::Callback, &events);
      ASSERT_EQ(P2PTandu_StartSearch(h), 0);
      // The search listens 5 s; every answer comes well within it. The answers
      // are counted over the window (one per camera, none twice; with no
      // camera, none at all in the whole of it): the period is the case under test.
      std::this_thread::sleep_for(std::chrono::milliseconds(cameras ? 3000 : 5500));
      EXPECT_EQ(P2PTandu_StopSearch(h), 0);
      const size_t after = events.Size();
      P2PTandu_Release(h);
      P2PTandu_Cleanup();
      // The library's threads ended: nothing was reported after the stop.
      EXPECT_EQ(events.Size(), after) << "an answer after StopSearch";
    }));
    std::set<std::string> ids;
    std::lock_guard<std::mutex> lock(events.mu);
    for (const Event& e : events.seen) {
      EXPECT_EQ(e.event, 1);
      tandutest::Parsed answer(e.text);
      ids.insert(answer.Str("dev_id"));
    }
    EXPECT_EQ(events.seen.size(), static_cast<size_t>(cameras));
    for (int i = 0; i < cameras; ++i) EXPECT_EQ(ids.count("LANCAM" + std::to_string(i)), 1u) << i;
  }
}

}  // namespace
