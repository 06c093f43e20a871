// Sixteen plays of the simulated camera's H.264 stream from one process, each
// pulled by a thread of its own as a player would, for a minute: every picture
// the camera sent must come out decoded, with presentation times that keep
// advancing without holes.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/clientmgr/clientmgr.h"
#include "sdk/clientmgr/play_session.h"
#include "sdk/runtime/recbuf.h"
#include "sdk/rtsp/codec.h"
#include "sdk/rtsp/rtsp_client.h"
#include "sdk/rtsp/rtsp_media.h"
#include "tests/integration/clientmgr_events.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/test_env.h"
#include "tests/support/needs.h"

namespace {

using Clock = std::chrono::steady_clock;
using zrtest::PlayEvent;

constexpr int kPlays = 16;
constexpr int kRunSeconds = 60;
constexpr int kFramesPerSecond = 25;  // the simulator's test mounts
constexpr int kIntervalMs = 1000 / kFramesPerSecond;
// The run's ends fall between two frames of the camera's clock.
constexpr int kSlackFrames = 2;
// More than a minute's frames can arrive in the run: a camera that fell behind
// under load sends what it owes in a burst. That is not ours to count; a frame
// delivered twice shows as a presentation time that did not increase.
// Sixteen pipelines starting at once keep the camera (and a sanitizer build's
// receive threads) behind for a moment: the counted run starts once that has
// settled, so that no backlog still in the sockets is counted as sent in it.
constexpr int kSettleMs = 3000;

struct Player {
  std::atomic<play_session*> session{nullptr};
};
ZRHandle HandleOf(Player* p) { return reinterpret_cast<ZRHandle>(p); }

// Frames received but not yet handed to the player: the jitter buffer holds
// some back, so they count as arrived at either end of the run.
int Held(play_session* s) {
  rtsp_media* media = reinterpret_cast<rtsp_client*>(s->client)->media;
  std::lock_guard<std::mutex> hold(media->video_lock);
  return static_cast<int>(recbuf_count(media->video));
}

// What one puller saw.
struct PullStats {
  int backlog = 0;        // pictures queued before the puller first caught up
  int pictures = 0;       // pictures during the counted run
  int held_at_start = 0;  // frames held back when the run began
  int held_at_end = 0;    // and when it ended
  int width = 0;
  int height = 0;
  int backwards = 0;      // presentation times that did not increase
  int holes = 0;          // steps longer than two frame intervals
  uint32_t max_step = 0;
  int64_t longest_wait_ms = 0;  // longest stretch without a picture
  bool started = false;   // a first picture arrived in time
  bool caught_up = false; // the backlog was drained in time
};

// Waits (bounded) for the first picture, drains what was queued while the
// plays were being opened and settled, then counts pictures for exactly
// `seconds` from the moment the puller then first found nothing waiting.
void Pull(play_session* s, int seconds, PullStats* st) {
  auto give_up = Clock::now() + std::chrono::seconds(10);
  Clock::time_point end{};
  Clock::time_point settled{};
  Clock::time_point last_picture{};
  uint32_t last_pts = 0;
  for (;;) {
    const auto now = Clock::now();
    if (st->caught_up && now >= end) {
      st->held_at_end = Held(s);
      break;
    }
    if (!st->caught_up && now >= give_up) break;
    VideoFrameInfo v{};
    if (ONVIF_EASY_GetVideoFrame(s, &v) != 0) {
      if (st->started && !st->caught_up && now >= settled) {
        st->caught_up = true;
        st->held_at_start = Held(s);
        end = now + std::chrono::seconds(seconds);
      }
      // A player's pace between empty pulls, part of the load under test.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (st->started) {
      const int32_t step = static_cast<int32_t>(v.pts_ms - last_pts);
      if (step <= 0) ++st->backwards;
      if (step > 2 * kIntervalMs) ++st->holes;
      st->max_step = std::max(st->max_step, static_cast<uint32_t>(step));
      st->longest_wait_ms = std::max<int64_t>(
          st->longest_wait_ms,
          std::chrono::duration_cast<std::chrono::milliseconds>(now - last_picture).count());
    }
    if (!st->started) {
      st->started = true;
      settled = now + std::chrono::milliseconds(kSettleMs);
      give_up = settled + std::chrono::seconds(10);
    }
    last_picture = now;
    last_pts = v.pts_ms;
    st->width = v.width;
    st->height = v.height;
    ++(st->caught_up ? st->pictures : st->backlog);
  }
}

class ClientmgrConcurrent : public zrtest::ClientmgrTest {
protected:
  static void SetUpTestSuite() {
    if (!zrtest::HaveSimRtsp()) return;
    server_ = new zrtest::SimRtsp({"--test-size", "320x240", "--no-audio"});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ZR_SKIP_MISSING_IF(!server_) << "/usr/bin/python3 with GStreamer's RTSP server (gi) is absent";
    ASSERT_GT(server_->port(), 0) << "the simulated camera did not get ready";
    ClientmgrTest::SetUp();
  }

  static zrtest::SimRtsp* server_;
};
zrtest::SimRtsp* ClientmgrConcurrent::server_ = nullptr;

TEST_F(ClientmgrConcurrent, SixteenPlaysForAMinuteLoseNoFrame) {
  std::vector<Player> players(kPlays);
  std::vector<PullStats> stats(kPlays);
  std::vector<std::thread> pullers;
  // All sixteen join at once (the simulator gives each client its own
  // pipeline); each puller starts as soon as its play is connected, as a
  // player's threads do.
  for (Player& p : players) {
    p.session.store(ONVIF_EASY_StartPlayUrl(server_->url("/h264").c_str(), "", "admin", "admin", 0,
                                            0, &p));
    ASSERT_NE(p.session.load(), nullptr);
  }
  for (int i = 0; i < kPlays; ++i) {
    PlayEvent e{};
    const bool got = events_.WaitFor(HandleOf(&players[i]), 15000, &e);
    EXPECT_TRUE(got) << "play " << i << " reported no result";
    EXPECT_EQ(e.status, 0) << "play " << i << " did not connect";
    if (got && e.status == 0)
      pullers.emplace_back(Pull, players[i].session.load(), kRunSeconds, &stats[i]);
  }
  for (std::thread& t : pullers) t.join();
  for (int i = 0; i < kPlays; ++i) {
    auto start = Clock::now();
    ONVIF_EASY_StopPlay(players[i].session.load());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "stopping play " << i;
  }
  EXPECT_TRUE(ThreadsBack(5000)) << "threads left after stopping every play";

  // One picture per frame interval of the run.
  const int expected = kRunSeconds * kFramesPerSecond;
  for (int i = 0; i < kPlays; ++i) {
    const PullStats& st = stats[i];
    SCOPED_TRACE("play " + std::to_string(i));
    // Every frame that arrived during the run was decoded or is still queued.
    const int arrived = st.pictures + st.held_at_end - st.held_at_start;
    std::printf("play %2d: %d pictures, %d frames arrived (expected %d), held %d/%d, backlog %d, "
                "largest pts step %u ms, longest wait %lld ms\n",
                i, st.pictures, arrived, expected, st.held_at_start, st.held_at_end, st.backlog,
                st.max_step, static_cast<long long>(st.longest_wait_ms));
    ASSERT_TRUE(st.started) << "no picture within 10 s of connecting";
    ASSERT_TRUE(st.caught_up) << "the puller never caught up with the stream";
    EXPECT_EQ(st.width, 320);
    EXPECT_EQ(st.height, 240);
    EXPECT_GE(arrived, expected - kSlackFrames) << "frames lost";
    EXPECT_EQ(st.backwards, 0) << "presentation times went backwards";
    EXPECT_EQ(st.holes, 0) << "presentation times jumped by up to " << st.max_step << " ms";
  }
}

}  // namespace
