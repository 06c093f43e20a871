// Plays given a peer id: the RTSP connection goes through a port the P2P
// service forwards to the simulated camera peer, which connects on to the
// simulated camera's RTSP server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "sdk/clientmgr/clientmgr.h"
#include "sdk/clientmgr/play_session.h"
#include "sdk/rtsp/codec.h"
#include "tests/integration/clientmgr_events.h"
#include "tests/integration/p2p_forward_env.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/needs.h"
#include "sdk/runtime/app_callback.h"
#include "tests/support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace p2ptest;

// Only its address is used here: it goes to ONVIF_EASY_StartPlayUrl as the player, and HandleOf
// turns it into the handle that events_ files that play's callbacks under.
struct FakePlayer {
  std::atomic<play_session*> session{nullptr};
};
ZRHandle HandleOf(FakePlayer* p) { return reinterpret_cast<ZRHandle>(p); }

class ClientmgrP2pPlay : public ::testing::Test {
protected:
  // One simulated camera without audio serves the whole suite; when it cannot be run, server_
  // stays null and every SetUp skips.
  static void SetUpTestSuite() {
    if (zrtest::HaveSimRtsp()) server_ = new zrtest::SimRtsp({"--test-size", "320x240", "--no-audio"});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // The skip comes first, so nothing is started without a camera; the callback is set last, so
  // events_ collects each play's result.
  void SetUp() override {
    ZR_SKIP_MISSING_IF(!server_) << "/usr/bin/python3 with GStreamer's RTSP server (gi) is absent";
    ASSERT_GT(server_->port(), 0);
    ASSERT_TRUE(world_.Start({}, 1));
    clientmgr_startup();
    ASSERT_NE(clientmgr_create(), nullptr);
    zr_app_callback_set(zrtest::PlayEvents::Callback, &events_);
  }
  // Undoes SetUp in reverse order: callback cleared, manager shut down, then the forwarding world
  // stopped.
  void TearDown() override {
    zr_app_callback_set(nullptr, nullptr);
    clientmgr_shutdown();
    world_.Stop();
  }
  // The camera's address in the URL is replaced by the forwarded port's.
  std::string Url() const { return "rtsp://camera.invalid:" + std::to_string(server_->port()) + "/h264"; }

  static zrtest::SimRtsp* server_;
  ForwardWorld world_;
  zrtest::PlayEvents events_;
};
zrtest::SimRtsp* ClientmgrP2pPlay::server_ = nullptr;

// The peer id CAM0001 sends the play through a forwarded port: one mapping while it plays, none
// after the stop.
TEST_F(ClientmgrP2pPlay, PlaysThroughTheForwardedPortAndStopsPromptly) {
  FakePlayer player;
  play_session* s = ONVIF_EASY_StartPlayUrl(Url().c_str(), "CAM0001", "admin", "admin", 0, 0, &player);
  ASSERT_NE(s, nullptr);
  zrtest::PlayEvent e{};
  ASSERT_TRUE(events_.WaitFor(HandleOf(&player), 30000, &e));
  EXPECT_EQ(e.event, CB_RES_STARTPLAY);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(p2p::test::MappingCount(), 1);
  int pictures = 0;
  // Each poll drains every decoded picture, until ten have come or 15 s pass; each must be 320
  // wide, the size the camera was started with.
  zrtest::WaitUntil(
      [&] {
        VideoFrameInfo v{};
        while (ONVIF_EASY_GetVideoFrame(s, &v) == 0) {
          ++pictures;
          EXPECT_EQ(v.width, 320);
        }
        return pictures >= 10;
      },
      15000);
  EXPECT_GE(pictures, 10);
  const auto start = Clock::now();
  ONVIF_EASY_StopPlay(s);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(p2p::test::MappingCount(), 0);
}

TEST_F(ClientmgrP2pPlay, StopWhileWaitingForThePeerLeavesNoMapping) {
  FakePlayer player;
  play_session* s = ONVIF_EASY_StartPlayUrl(Url().c_str(), "NOSUCHCAM", "admin", "admin", 0, 0, &player);
  ASSERT_NE(s, nullptr);
  // A mapping shows the play has asked for its forward before the stop, which must still return
  // within a second and leave none.
  ASSERT_TRUE(WaitFor([] { return p2p::test::MappingCount() == 1; }, 10000));
  // Stopped once the server has told the service that no such peer is there.
  ASSERT_TRUE(WaitFor(
      [&] {
        return !LogLines(world_.server_log, {"query_answer"}).empty() ||
               !LogLines(world_.server_log, {"session_refused"}).empty();
      },
      10000));
  const auto start = Clock::now();
  ONVIF_EASY_StopPlay(s);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(p2p::test::MappingCount(), 0);
}

}  // namespace
