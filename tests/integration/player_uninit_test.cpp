// The library ended around its plays: ZRCliUnInit racing stops and releases
// on other threads, called from a play's own callbacks, and plays asked for
// once it has ended. Each ends with nothing of the library left running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "include/ZROnvif.h"
#include "tests/support/event_log.h"
#include "tests/support/needs.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/start_counts.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"
#include "tests/support/x_test_window.h"

namespace {

using Event = zrtest::LoggedEvent;

class PlayerUnInit : public ::testing::Test {
protected:
  void SetUp() override {
    ZRCliUnInit();  // from a library that is down
    counts_.Take();
    Start();
  }
  void TearDown() override {
    ZRCliSetCallback(nullptr, nullptr);
    ZRCliUnInit();
  }
  void Start() {
    ZRCliInit();
    ZRCliSetCallback(&zrtest::EventLog::Callback, &log_);
  }
  // Descriptors and threads back to their count before ZRCliInit (bounded).
  bool BackToStart() { return counts_.BackWithin(5000); }
  std::string Counts() const { return counts_.Describe(); }

  zrtest::EventLog log_;
  zrtest::StartCounts counts_;
};

// A first P2P use of one of three kinds (no NAT server is set: nothing
// connects, each waits on the P2P service), and its stop or release.
ZRHandle BeginP2pUse(int kind, const std::string& peer) {
  switch (kind) {
    case 0:
      return ZRCliStartPlayUrl("rtsp://127.0.0.1:8554/live", peer.c_str(), "u", "p", 0);
    case 1: {
      ZRHandle tunnel = ZRCCreateDeviceP2P(peer.c_str(), "127.0.0.1", 0, "u", "p");
      if (tunnel) ZRCStartGetDeviceInfo(tunnel);
      return tunnel;
    }
    default:
      return ZRCliCreateDevConnect(peer.c_str(), "127.0.0.1", 80, "u", "p");
  }
}

void EndP2pUse(int kind, ZRHandle handle) {
  switch (kind) {
    case 0:
      ZRCliStopPlay(handle);
      break;
    case 1:
      ZRCStopGetDeviceInfo(handle);
      break;
    default:
      ZRCliReleaseDevConnect(handle);
  }
}

// 24 callers each make a first P2P use and end it as the main thread ends
// the library: the plays' stops are under way when ZRCliUnInit starts, the
// devices' releases fall before, during and after it. Every call returns, and
// nothing is left behind.
TEST_F(PlayerUnInit, StopsAndReleasesRacingUnInit) {
  constexpr int kRounds = 5;
  constexpr int kCallers = 24;
  constexpr int kPlays = kCallers / 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) Start();
    std::atomic<int> begun{0};
    std::atomic<int> stopping{0};
    std::atomic<int> ended{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([i, round, &begun, &stopping, &ended, &go] {
        const int kind = i % 3;
        const ZRHandle handle = BeginP2pUse(kind, "PEER-" + std::to_string(i));
        begun.fetch_add(1);
        zrtest::WaitUntil([&] { return go.load(); }, 30000);
        if (kind == 0) {
          stopping.fetch_add(1);
        } else {
          // Spreads the ends over the library's end, which is the race under
          // test: each caller ends at its own moment, not after anything.
          std::this_thread::sleep_for(std::chrono::milliseconds((i + round) % 8 * 25));
        }
        EndP2pUse(kind, handle);
        ended.fetch_add(1);
      });
    }
    // The plays and the devices have begun; the tunnels' creations may still
    // wait for the P2P service (one at a time), and ZRCliUnInit runs under them.
    EXPECT_TRUE(zrtest::WaitUntil([&] { return begun.load() >= kCallers * 2 / 3; }, 30000));
    go.store(true);
    // Every play has begun and is being stopped (a play's start took over 5 s
    // on a loaded ThreadSanitizer run).
    EXPECT_TRUE(zrtest::WaitUntil([&] { return stopping.load() == kPlays; }, 30000));
    ZRCliUnInit();
    const bool all_ended = zrtest::WaitUntil([&] { return ended.load() == kCallers; }, 30000);
    EXPECT_TRUE(all_ended) << kCallers - ended.load() << " calls still blocked after ZRCliUnInit";
    for (auto& t : callers) t.join();  // a hang fails the test by its time-out
    EXPECT_TRUE(BackToStart()) << Counts();
    if (HasFailure()) break;
  }
}

// A connected play with sound, whose receive thread queues audio all along.
class PlayerUnInitConnected : public PlayerUnInit {
protected:
  void SetUp() override {
    ZR_SKIP_MISSING_IF(!zrtest::HaveSimRtsp()) << "needs /usr/bin/python3 with gi (GstRtspServer)";
    camera_ = std::make_unique<zrtest::SimRtsp>(std::vector<std::string>{});
    ASSERT_GT(camera_->port(), 0);
    PlayerUnInit::SetUp();
  }
  void TearDown() override {
    PlayerUnInit::TearDown();
    camera_.reset();
  }
  std::string Url() const { return camera_->url("/h264-pcmu"); }

  std::unique_ptr<zrtest::SimRtsp> camera_;
};

// The application ends the library from the 0x12100 callback that its own
// ZRCliStopPlay raised: the stop completes and frees the play while the
// library goes down, and nothing of the play goes on using it.
TEST_F(PlayerUnInitConnected, UnInitFromTheStopEvent) {
  // Which of the two gets on first varies: a few rounds.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) Start();
    log_.Clear();  // a later play may get an earlier one's handle
    ZRHandle play = ZRCliStartPlayUrl(Url().c_str(), "", "", "", 0);
    ASSERT_NE(play, 0);
    Event e{};
    ASSERT_TRUE(log_.Wait(play, CB_RES_STARTPLAY, 15000, &e));
    ASSERT_EQ(e.status, 0);
    std::atomic<bool> ended{false};
    log_.SetHook([&](const Event& ev) {
      if (ev.code == ZR_EV_PLAY_STOPPING && ev.handle == play && !ended.load()) {
        ZRCliUnInit();
        ended.store(true);
      }
    });
    ZRCliStopPlay(play);
    EXPECT_TRUE(zrtest::WaitUntil([&] { return ended.load(); }, 10000)) << "no 0x12100";
    log_.SetHook(nullptr);
    EXPECT_TRUE(BackToStart()) << Counts();
  }
}

// A connected play drawn into a window of the test's own.
class PlayerUnInitDrawn : public PlayerUnInitConnected {
protected:
  void SetUp() override {
    // Made before the counts are taken: its X connection is the test's.
    window_ = std::make_unique<zrtest::XTestWindow>(320, 240, 0, zrtest::XTestWindow::Visual::kPlain);
    ASSERT_TRUE(window_->ok()) << "no X display";
    PlayerUnInitConnected::SetUp();
  }
  void TearDown() override {
    PlayerUnInitConnected::TearDown();
    window_.reset();
  }

  std::unique_ptr<zrtest::XTestWindow> window_;
};

// The application ends the library from the play's first-picture event
// (0x12010, on the event queue's own thread): the play it stops still reports
// its 0x12100, after that callback has returned, and the library ends.
TEST_F(PlayerUnInitDrawn, UnInitFromTheFirstPictureEvent) {
  std::atomic<bool> ended{false};
  log_.SetHook([&](const Event& ev) {
    if (ev.code == ZR_EV_RENDER_OPENED && !ended.load()) {
      ZRCliUnInit();
      ended.store(true);
    }
  });
  const ZRHandle play = ZRCliStartPlayUrl(Url().c_str(), "", "", "", window_->id());
  ASSERT_NE(play, 0);
  ASSERT_TRUE(zrtest::WaitUntil([&] { return ended.load(); }, 20000)) << "no first picture";
  EXPECT_TRUE(log_.Wait(play, ZR_EV_PLAY_STOPPING, 10000)) << "the stopped play's 0x12100 was lost";
  log_.SetHook(nullptr);
  EXPECT_EQ(log_.Count(play, ZR_EV_PLAY_STOPPING), 1u);
  EXPECT_TRUE(BackToStart()) << Counts();
}

// The application ends the library from the play's 0x30000 callback (on the
// play's connect thread), then stops the play and ends the library again as
// it would have anyway: the play's receive thread and socket go too.
TEST_F(PlayerUnInitConnected, UnInitFromTheResultEvent) {
  std::atomic<bool> ended{false};
  log_.SetHook([&](const Event& ev) {
    if (ev.code == CB_RES_STARTPLAY && ev.status == 0 && !ended.load()) {
      ZRCliUnInit();
      ended.store(true);
    }
  });
  ZRHandle play = ZRCliStartPlayUrl(Url().c_str(), "", "", "", 0);
  ASSERT_NE(play, 0);
  ASSERT_TRUE(zrtest::WaitUntil([&] { return ended.load(); }, 15000)) << "no connection";
  log_.SetHook(nullptr);
  ZRCliStopPlay(play);
  ZRCliUnInit();
  EXPECT_TRUE(BackToStart()) << Counts();
}

// A play asked for while the library is down (before ZRCliInit, after
// ZRCliUnInit) gets no handle, so it owes no result and raises no event.
TEST_F(PlayerUnInit, PlaysAskedForWhileTheLibraryIsDown) {
  ZRCliUnInit();
  for (const char* peer : {"", "PEER-1"}) {
    SCOPED_TRACE(peer);
    const ZRHandle play = ZRCliStartPlayUrl("rtsp://127.0.0.1:8554/live", peer, "u", "p", 0);
    EXPECT_EQ(play, 0);
    ZRCliStopPlay(play);
  }
  EXPECT_TRUE(BackToStart()) << Counts();
  EXPECT_TRUE(log_.WithCode(CB_RES_STARTPLAY).empty());
  EXPECT_TRUE(log_.WithCode(ZR_EV_PLAY_STOPPING).empty());
}

}  // namespace
