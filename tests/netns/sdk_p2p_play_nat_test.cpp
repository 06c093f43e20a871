// A play given a peer id, end to end through real NATs: the library in the
// client namespace, the simulated camera peer and the simulated camera's RTSP
// server (on the camera namespace's own 127.0.0.1) behind the other router.
// Punched through cone NATs, relayed through a fully-random one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "cloud/p2p/p2p_test.h"
#include "cloud/p2p/p2pnat.h"
#include "sdk/clientmgr/clientmgr.h"
#include "sdk/clientmgr/play_session.h"
#include "sdk/rtsp/codec.h"
#include "tests/integration/clientmgr_events.h"
#include "tests/integration/p2p_test_env.h"
#include "tests/netns/p2p_nat_network.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/sim_process.h"
#include "tests/support/needs.h"
#include "sdk/runtime/app_callback.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace p2ptest;
using zrtest::InNetns;

// Only its address is used: it is the user value given to ONVIF_EASY_StartPlayUrl, and the start
// result is awaited under that same address as the handle.
struct FakePlayer {
  std::atomic<play_session*> session{nullptr};
};

// The bool parameter chooses the NAT kind passed to NatNetwork: true gives the fully random NAT
// played through the relay, false the cone NATs that are punched.
class P2pPlayNat : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    ZR_SKIP_MISSING_IF(geteuid() != 0) << "needs root for network namespaces";
    ZR_SKIP_MISSING_IF(!RunBounded("sh -c 'command -v nft'")) << "needs nftables (nft)";
    ZR_SKIP_MISSING_IF(!zrtest::HaveSimRtsp()) << "/usr/bin/python3 with GStreamer's RTSP server (gi) is absent";
  }
  // Stops in the reverse order of starting and clears the server variable, so a later test does
  // not inherit it.
  void TearDown() override {
    rtsp_.Stop();
    camera_.Stop();
    server_.Stop();
    unsetenv("ZRONVIF_P2P_SERVER");
  }
  zrtest::SimProcess server_, camera_, rtsp_;
};

TEST_P(P2pPlayNat, PlaysThroughTheSessionAndStopsPromptly) {
  NatNetwork net(GetParam());
  ASSERT_TRUE(net.ok()) << "could not build the namespaces";
  bool started = false;
  InNetns(net.wan(), [&] {
    started = server_.Start("tools/p2psim/nat_server.py",
                            {"--servers", "198.51.100.2:8000,198.51.100.3:8000", "--relay", "198.51.100.4:9000"}, 10);
  });
  ASSERT_TRUE(started);
  started = false;
  InNetns(net.cam(), [&] {
    started = camera_.Start("tools/p2psim/camera_peer.py",
                            {"--bind", "10.2.0.2", "--server", "198.51.100.2:8000", "--peer-id", "CAMNAT"}, 10) &&
              rtsp_.Start("tools/simcam/rtsp_server.py", {"--test-size", "320x240", "--no-audio"}, 30);
  });
  ASSERT_TRUE(started);
  // Set before clientmgr_startup below, so the client in its own namespace contacts the same
  // server the camera registered with.
  setenv("ZRONVIF_P2P_SERVER", "198.51.100.2:8000", 1);
  const std::string url = "rtsp://camera:" + std::to_string(rtsp_.port()) + "/h264";
  InNetns(net.cli(), [&] {
    zrtest::PlayEvents events;
    clientmgr_startup();
    ASSERT_NE(clientmgr_create(), nullptr);
    zr_app_callback_set(zrtest::PlayEvents::Callback, &events);
    // Play starts only after the P2P layer reports status 1, giving up after 15 s.
    ASSERT_TRUE(WaitFor([] { return p2p_status() == 1; }, 15000));
    FakePlayer player;
    play_session* s = ONVIF_EASY_StartPlayUrl(url.c_str(), "CAMNAT", "admin", "admin", 0, 0, &player);
    ASSERT_NE(s, nullptr);
    zrtest::PlayEvent e{};
    EXPECT_TRUE(events.WaitFor(reinterpret_cast<ZRHandle>(&player), 40000, &e));
    EXPECT_EQ(e.event, CB_RES_STARTPLAY);
    EXPECT_EQ(e.status, 0);
    int pictures = 0;
    // Frames are counted only when the start succeeded; a failed start has already been reported
    // above.
    if (e.status == 0) {
      EXPECT_TRUE(WaitFor(
          [&] {
            VideoFrameInfo v{};
            while (pictures < 10 && ONVIF_EASY_GetVideoFrame(s, &v) == 0) ++pictures;
            return pictures >= 10;
          },
          4000))
          << pictures << " pictures";
    }
    // Stopping must take under a second and leave no NAT mapping open.
    const auto start = Clock::now();
    ONVIF_EASY_StopPlay(s);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(p2p::test::MappingCount(), 0);
    // The callback is cleared before shutdown, so no event arrives for the local event log after
    // it is gone.
    zr_app_callback_set(nullptr, nullptr);
    clientmgr_shutdown();
  });
}

INSTANTIATE_TEST_SUITE_P(Nats, P2pPlayNat, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "FullyRandomThroughTheRelay" : "ConePunched");
                         });

}  // namespace
