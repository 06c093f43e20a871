// The player's events in order, what its forwarding operations answer before
// and after the renderers exist, the volume and audio state kept for the audio
// render made later, talk, and the text fields.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/wait_until.h"
#include "tests/unit/player_fakes.h"

namespace {

using playertest::Events;
using playertest::World;

struct EventCase {
  const char* name;
  bool refuse_video;
  int open_code;
  std::vector<std::pair<int, std::string>> events;  // before 0x12100
};

// Failure messages name the case.
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class PlayerEventOrder : public ::testing::TestWithParam<EventCase> {};

TEST_P(PlayerEventOrder, EventsComeInOrderAndStopEndsThem) {
  const EventCase& c = GetParam();
  Events events;
  World world;
  world.refuse_video = c.refuse_video;
  world.open_code = c.open_code;
  world.pictures = {{0, 0}, {0, 40}, {0, 80}};
  auto* player = new CCliPlayerStand(playertest::Calls());
  const ZRHandle handle = player->Handle();
  player->StartPlay(0, 0x4FFF, "rtsp://x/", "", "", "");
  // Without a renderer the pictures are pulled and dropped; with one, drawn.
  // A pulled picture is drawn a moment later: wait for the draws as well.
  const size_t expected = c.open_code == 0 && !c.refuse_video ? 3u : 0u;
  ASSERT_TRUE(world.WaitFor([&] { return world.pictures.empty() && world.drawn.size() >= expected; }))
      << "pictures not pulled and drawn";
  ASSERT_TRUE(events.WaitCount(c.events.size()));
  size_t drawn = 0;
  {
    std::lock_guard<std::mutex> hold(world.lock);
    drawn = world.drawn.size();
  }
  EXPECT_EQ(drawn, expected);
  EXPECT_EQ(player->SetOSD("x", 0, 0, 0), drawn ? 0 : -1);
  EXPECT_EQ(player->CapturePicture("/nonexistent/a.jpg"), drawn ? 0 : -1);
  EXPECT_EQ(player->GetVideoWidth(), 0) << "the first picture's width (its pts) is 0";
  EXPECT_EQ(player->GetVideoHeight(), drawn ? 16 : 0);
  player->StopPlay();
  EXPECT_EQ(world.stop_play_calls, 1) << "the session is stopped once";
  delete player;

  ASSERT_TRUE(events.WaitCode(ZR_EV_PLAY_STOPPING));
  auto list = events.Snapshot();
  // A queued snapshot of the drawn case fails (missing folder), before 0x12100.
  EXPECT_EQ(list.back().code, ZR_EV_PLAY_STOPPING) << "nothing of the play after 0x12100";
  std::vector<Events::Event> ours;
  for (auto& e : list)
    if (e.code != 0x12011) ours.push_back(e);
  ASSERT_EQ(ours.size(), c.events.size() + 1);
  for (size_t i = 0; i < c.events.size(); ++i) {
    EXPECT_EQ(ours[i].code, c.events[i].first) << i;
    EXPECT_EQ(ours[i].text, c.events[i].second) << i;
    EXPECT_EQ(ours[i].status, c.events[i].first == 0x12005 ? -1 : 0);
    EXPECT_EQ(ours[i].handle, handle);
  }
  EXPECT_EQ(ours.back().code, 0x12100);
  EXPECT_EQ(ours.back().text, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerEventOrder,
    ::testing::Values(EventCase{"Opened", false, 0, {{0x12010, ""}}},
                      EventCase{"NoRenderer", true, 0, {{0x12005, "-1"}}},
                      EventCase{"OpenFailed", false, 0x12001, {{0x12005, "73729"}, {0x12010, ""}}},
                      EventCase{"OpenFailedNegative", false, -9, {{0x12005, "-9"}, {0x12010, ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlayerEvents, CreationIsNotRetriedAfterAFailedOpen) {
  World world;
  world.open_code = -10;
  world.pictures = {{0, 0}, {0, 40}, {0, 80}};
  CCliPlayerStand player(playertest::Calls());
  player.StartPlay(0, 0x4FFF, "rtsp://x/", "", "", "");
  ASSERT_TRUE(world.WaitFor([&] { return world.pictures.empty(); }));
  player.StopPlay();
  EXPECT_EQ(world.create_video, 1);
}

// A snapshot request that will not be written is reported failed with its
// path ("" for none), whether no renderer exists yet, none can be made, or the
// play stops before a picture serves it.
struct SnapshotCase {
  const char* name;
  bool refuse_video;
  bool draw_first;   // a picture opens the renderer before the request
  const char* path;  // may be null
};

void PrintTo(const SnapshotCase& c, std::ostream* os) { *os << c.name; }

class PlayerSnapshot : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(PlayerSnapshot, AnUnwrittenRequestIsReportedFailed) {
  const SnapshotCase& c = GetParam();
  Events events;
  World world;
  world.refuse_video = c.refuse_video;
  if (c.draw_first) world.pictures = {{0, 0}};
  auto* player = new CCliPlayerStand(playertest::Calls());
  const ZRHandle handle = player->Handle();
  player->StartPlay(0, 0x4FFF, "rtsp://x/", "", "", "");
  const size_t before = c.draw_first ? 1u : 0u;  // 0x12010 or 0x12005
  // The first picture's renderer event says it was taken in.
  if (c.draw_first) {
    ASSERT_TRUE(events.WaitCount(before));
  }
  // Queued on an open renderer that draws no more pictures: it fails at the stop.
  const bool queued = c.draw_first && !c.refuse_video && c.path;
  EXPECT_EQ(player->CapturePicture(c.path), queued ? 0 : -1);
  player->StopPlay();
  delete player;

  ASSERT_TRUE(events.WaitCount(before + 2));
  auto list = events.Snapshot();
  std::vector<Events::Event> failed;
  for (auto& e : list)
    if (e.code == ZR_EV_SNAPSHOT_FAILED) failed.push_back(e);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].handle, handle);
  EXPECT_EQ(failed[0].status, -1);
  EXPECT_EQ(failed[0].text, c.path ? c.path : "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerSnapshot,
    ::testing::Values(SnapshotCase{"BeforeTheFirstPicture", false, false, "/tmp/before.jpg"},
                      SnapshotCase{"NoRendererCanBeMade", true, true, "/tmp/none.jpg"},
                      SnapshotCase{"NullPath", false, true, nullptr},
                      SnapshotCase{"QueuedWhenThePlayStops", false, true, "/tmp/queued.jpg"}),
    [](const auto& info) { return std::string(info.param.name); });

// The session's recording ends on a failed write: the player reports it once,
// with the path, whether or not pictures come.
TEST(PlayerEvents, ARecordingThatFailedIsReportedOnce) {
  Events events;
  World world;
  world.real_time = true;
  auto* player = new CCliPlayerStand(playertest::Calls());
  const ZRHandle handle = player->Handle();
  player->StartPlay(0, 0x4FFF, "rtsp://x/", "", "", "");
  {
    std::lock_guard<std::mutex> hold(world.lock);
    world.record_failure = "/tmp/rec.avi";
  }
  ASSERT_TRUE(events.WaitCount(1));
  // The video thread looks again after each of its idle waits; two more pass.
  int waits = 0;
  {
    std::lock_guard<std::mutex> hold(world.lock);
    waits = world.waits_since_pull;
  }
  ASSERT_TRUE(world.WaitFor([&] { return world.waits_since_pull >= waits + 2; }));
  player->StopPlay();
  delete player;
  ASSERT_TRUE(events.WaitCount(2));
  auto list = events.Snapshot();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].code, ZR_EV_RECORD_FAILED);
  EXPECT_EQ(list[0].status, -1);
  EXPECT_EQ(list[0].text, "/tmp/rec.avi");
  EXPECT_EQ(list[0].handle, handle);
  EXPECT_EQ(list[1].code, ZR_EV_PLAY_STOPPING);
}

TEST(PlayerAudio, VolumeAndStateSetBeforeTheRenderAreApplied) {
  World world;
  world.has_audio = 1;
  CCliPlayerStand player(playertest::Calls());
  player.StartPlay(0, 0x4FFF, "rtsp://x/", "", "", "");
  // No audio render yet.
  EXPECT_EQ(player.GetAudioCodec(), 0);
  EXPECT_EQ(player.GetAudioSampleRate(), 0);
  EXPECT_EQ(player.GetVolume(), 0);
  EXPECT_FALSE(player.GetAudioState());
  player.SetVolume(35);
  player.SetAudioState(true);
  // Kept for the render to come, but not reported before it exists.
  EXPECT_EQ(player.GetVolume(), 0);
  EXPECT_FALSE(player.GetAudioState());
  {
    std::lock_guard<std::mutex> hold(world.lock);
    world.audio_blocks = 3;
  }
  ASSERT_TRUE(world.WaitFor([&] { return world.audio_blocks == 0; }));
  ASSERT_TRUE(zrtest::WaitUntil([&] { return player.GetAudioCodec() != 0; }, 5000));
  EXPECT_EQ(player.GetAudioCodec(), 4100);
  EXPECT_EQ(player.GetAudioSampleRate(), 16000);
  EXPECT_EQ(player.GetAudioBits(), 16);
  EXPECT_EQ(player.GetAudioChannels(), 2);
  EXPECT_EQ(player.GetVolume(), 35);
  EXPECT_TRUE(player.GetAudioState()) << "audio turned on before the first block stays on";
  player.SetVolume(80);
  EXPECT_EQ(player.GetVolume(), 80);
  player.StopPlay();
}

TEST(PlayerAudio, AStreamWithoutAudioEndsTheAudioThread) {
  World world;
  world.has_audio = 0;
  world.audio_blocks = 1;  // would make a render, were it pulled
  CCliPlayerStand player(playertest::Calls());
  player.StartPlay(0, 0x4FFF, "rtsp://x/", "", "", "");
  ASSERT_TRUE(world.WaitFor([&] { return world.audio_asked > 0; }));
  EXPECT_EQ(player.GetAudioCodec(), 0);
  EXPECT_EQ(player.GetAudioChannels(), 0);
  player.StopPlay();
  // The thread ended on the answer: asked once, the block never pulled.
  EXPECT_EQ(world.audio_asked, 1);
  EXPECT_EQ(world.audio_blocks, 1);
}

TEST(PlayerAudio, AFailedAudioOpenIsReported) {
  Events events;
  World world;
  world.has_audio = 1;
  world.audio_blocks = 1;
  world.audio_open_code = 0x12502;
  CCliPlayerStand player(playertest::Calls());
  player.StartPlay(0, 0x4FFF, "rtsp://x/", "", "", "");
  ASSERT_TRUE(events.WaitCount(1));
  player.StopPlay();
  auto list = events.Snapshot();
  EXPECT_EQ(list[0].code, 0x12005);
  EXPECT_EQ(list[0].status, -1);
  EXPECT_EQ(list[0].text, std::to_string(0x12502));
}

TEST(PlayerTalk, OpensWithTheLastAudioFormatOrTheBackChannels) {
  World world;
  CCliPlayerStand player(playertest::Calls());
  player.StartPlay(0, 0x4FFF, "rtsp://x/", "", "", "");
  ASSERT_TRUE(zrtest::WaitUntil([&] { return player.GetSession() != nullptr; }, 5000));
  // No camera audio yet: the back channel's 8000 Hz, 16-bit, mono.
  EXPECT_EQ(player.StartTalk(), 0);
  EXPECT_EQ(world.capturer_format, (std::vector<int>{8000, 16, 1}));
  EXPECT_TRUE(player.IsTalking());
  // Captured (here: injected) blocks go to the back channel.
  uint8_t block[640] = {};
  EXPECT_EQ(player.InputTalkAudio(block, 640), 640);
  EXPECT_EQ(world.talk_sent, std::vector<int>{640});
  // Twice registers once.
  EXPECT_EQ(player.StartTalk(), 0);
  EXPECT_EQ(player.InputTalkAudio(block, 320), 320);
  EXPECT_EQ(world.talk_sent, (std::vector<int>{640, 320}));
  EXPECT_EQ(player.StopTalk(), 0);
  EXPECT_EQ(player.InputTalkAudio(block, 320), 320);
  EXPECT_EQ(world.talk_sent.size(), 2u) << "detached by StopTalk";
  player.StopPlay();
}

TEST(PlayerTalk, FailuresAreReported) {
  World world;
  CCliPlayerStand player(playertest::Calls());
  EXPECT_EQ(player.StopTalk(), -1) << "no capturer";
  EXPECT_EQ(player.InputTalkAudio("x", 1), 0);
  player.StartPlay(0, 0x4FFF, "rtsp://x/", "", "", "");
  ASSERT_TRUE(zrtest::WaitUntil([&] { return player.GetSession() != nullptr; }, 5000));
  world.talk_frame_size = -2;
  EXPECT_EQ(player.StartTalk(), -2) << "no back channel";
  EXPECT_FALSE(player.IsTalking());
  world.talk_frame_size = 640;
  world.capturer_open_code = -1;
  EXPECT_EQ(player.StartTalk(), -1) << "the capturer's Open result";
  EXPECT_FALSE(player.IsTalking()) << "a capturer that did not open is released";
  player.StopPlay();
}

TEST(PlayerTalk, UsesTheFormatOfTheCamerasAudio) {
  World world;
  world.has_audio = 1;
  world.audio_blocks = 1;
  CCliPlayerStand player(playertest::Calls());
  player.StartPlay(0, 0x4FFF, "rtsp://x/", "", "", "");
  ASSERT_TRUE(zrtest::WaitUntil([&] { return player.GetAudioCodec() != 0; }, 5000));
  EXPECT_EQ(player.StartTalk(), 0);
  EXPECT_EQ(world.capturer_format, (std::vector<int>{16000, 16, 2}));
  player.StopPlay();
}

TEST(PlayerFields, TextsAreCutToTheirFields) {
  World world;
  CCliPlayerStand player(playertest::Calls());
  const std::string url(300, 'u'), text(100, 't');
  player.StartPlay(0, 0x4FFF, url.c_str(), text.c_str(), text.c_str(), nullptr);
  EXPECT_EQ(std::string(player.url()), url.substr(0, 239));
  EXPECT_EQ(std::string(player.peer_id()), text.substr(0, 63));
  EXPECT_EQ(std::string(player.user()), text.substr(0, 63));
  EXPECT_EQ(std::string(player.password()), "");
  const int params[8] = {1, 2, 3, 25, 5, 6, 7, 8};
  player.SetPlayParams(params);
  EXPECT_EQ(player.GetPlayParam(3), 25);
  player.StopPlay();
}

TEST(PlayerLifecycle, StopRightAfterStartStopsTheSessionOnce) {
  for (int i = 0; i < 20; ++i) {
    World world;
    CCliPlayerStand player(playertest::Calls());
    player.StartPlay(0, 0x4FFF, "rtsp://x/", "", "", "");
    player.StopPlay();
    EXPECT_LE(world.stop_play_calls, 1);
    EXPECT_EQ(player.GetSession(), nullptr);
  }
}

}  // namespace
