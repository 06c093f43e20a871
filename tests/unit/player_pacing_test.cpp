// Pictures are handed to the renderer at their timestamps: the first one
// anchors the stream's clock, later ones wait for their due tick, a late one
// or a clock jump back re-anchors.
#include <gtest/gtest.h>

#include "tests/unit/player_fakes.h"

namespace {

using playertest::Drawn;
using playertest::World;

TEST(PicturePacer, RulesOfTheWait) {
  struct Case {
    uint32_t now, pts;
    int wait;
  };
  CPicturePacer pacer;
  const Case cases[] = {
      {1000, 5000, 0},     // first picture anchors
      {1100, 5300, 200},   // 300 ahead, 100 passed
      {1300, 5305, 5},     // 5 ahead of due: not worth a sleep, drawn at once by the caller
      {1300, 4000, 0},     // behind the anchor: re-anchors
      {1340, 4040, 0},     // exactly due
      {1340, 4100, 60},
  };
  for (const Case& c : cases) EXPECT_EQ(pacer.Due(c.now, c.pts), c.wait) << c.now << " " << c.pts;
  EXPECT_EQ(pacer.anchor_timestamp(), 4040u) << "a wait leaves the anchor where it was";

  // The tick count wrapping round 2^32: 32 ms passed, 100 due.
  pacer.Reset();
  pacer.Due(0xFFFFFFF0u, 0);
  EXPECT_EQ(pacer.Due(0x10u, 100), 68);

  // The timestamp wrapping round 2^32 still counts as 20 ms ahead.
  pacer.Reset();
  pacer.Due(0, 0xFFFFFFF0u);
  EXPECT_EQ(pacer.Due(0, 0x4u), 20);
}

TEST(PicturePacer, SleepsShortWaitsOnceAndLongWaitsInSteps) {
  struct Case {
    int wait;
    std::vector<uint32_t> sleeps;
  };
  const Case cases[] = {
      {9, {}},
      {10, {10}},
      {500, {500}},
      {501, {100, 100, 100, 100, 100, 1}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> slept;
    CPicturePacer::Wait(c.wait, [&](uint32_t ms) { slept.push_back(ms); }, [] { return true; });
    EXPECT_EQ(slept, c.sleeps) << c.wait;
  }
  std::vector<uint32_t> slept;
  CPicturePacer::Wait(2000, [&](uint32_t ms) { slept.push_back(ms); },
                      [&] { return slept.size() < 3; });
  EXPECT_EQ(slept.size(), 3u) << "a stop ends a long wait at the next step";
}

// The video thread with a scripted clock: each picture's draw tick.
TEST(PlayerPacing, PicturesAreDrawnAtTheirTimestamps) {
  World world;
  world.pictures = {
      {1000, 5000},   // anchor at 1000
      {1100, 5300},   // due at 1300: one 200 ms sleep
      {1300, 5305},   // 5 ms early: drawn at once
      {1300, 7305},   // 2 s ahead: slept in 100 ms steps, drawn at 3305
      {3305, 100},    // the stream's clock jumped back: drawn at once, new anchor
      {3305, 140},    // 40 ms after the new anchor
      {3400, 150},    // late: drawn at once, re-anchored
  };
  CCliPlayerStand player(playertest::Calls());
  player.StartPlay(0, 0x4FFF, "rtsp://x/", "", "", "");
  ASSERT_TRUE(world.WaitFor([&] { return world.drawn.size() == 7; })) << world.drawn.size();
  player.StopPlay();

  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {1000, 5000}, {1300, 5300}, {1300, 5305}, {3305, 7305}, {3305, 100}, {3345, 140}, {3400, 150}};
  ASSERT_EQ(world.drawn.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(world.drawn[i].tick, expected[i].first) << "picture " << i;
    EXPECT_EQ(world.drawn[i].pts, expected[i].second) << "picture " << i;
  }
  // The sleeps before the idle polling: 200, then twenty 100 ms steps and 5, then 40.
  std::vector<uint32_t> pacing(world.sleeps.begin(), world.sleeps.begin() + 23);
  std::vector<uint32_t> want = {200};
  for (int i = 0; i < 20; ++i) want.push_back(100);
  want.push_back(5);
  want.push_back(40);
  EXPECT_EQ(pacing, want);
}

// A stop during a long wait ends it at the next 100 ms step.
TEST(PlayerPacing, StopDuringALongWaitReturnsPromptly) {
  World world;
  world.real_time = true;
  world.pictures = {{0, 1000}, {0, 11000}};  // the second is due 10 s after the first
  CCliPlayerStand player(playertest::Calls());
  player.StartPlay(0, 0x4FFF, "rtsp://x/", "", "", "");
  ASSERT_TRUE(world.WaitFor([&] { return world.drawn.size() == 1 && world.pictures.empty(); }));
  // Timed from the first picture: a slow start must not count as a long wait.
  const uint32_t t0 = GetTickCount();
  // Stopped inside the long wait, past its first step.
  ASSERT_TRUE(world.WaitFor([&] { return world.pictures.empty() && world.waits_since_pull >= 2; }));
  const auto before = std::chrono::steady_clock::now();
  player.StopPlay();
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_LT(took, std::chrono::milliseconds(400)) << "the wait went on after the stop";
  EXPECT_EQ(world.drawn.size(), 1u) << "the waiting picture was drawn after the stop";
  EXPECT_LT(GetTickCount() - t0, 5000u);
}

}  // namespace
