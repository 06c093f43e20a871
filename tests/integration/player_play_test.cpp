// Plays through the exports against the simulated camera's RTSP server: the
// connection result, recording on and off, what OSD and snapshot calls answer
// without a renderer, stops from other threads and from inside the callback,
// concurrent starts, and a camera that goes away under a play.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "include/ZROnvif.h"
#include "sdk/clientmgr/clientmgr.h"
#include "sdk/dispatch/client_callback.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/event_log.h"
#include "tests/support/ffprobe.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_env.h"
#include "tests/support/needs.h"
#include "tests/support/wait_until.h"

namespace {

using Event = zrtest::LoggedEvent;
using zrtest::EventLog;

class PlayerPlay : public ::testing::Test {
protected:
  void SetUp() override {
    ZR_SKIP_MISSING_IF(!zrtest::HaveSimRtsp()) << "needs /usr/bin/python3 with gi (GstRtspServer)";
    ZRCliInit();
    // The library makes the client manager at start; until it does, the test does.
    if (!clientmgr_default()) {
      clientmgr_startup();
      ASSERT_NE(clientmgr_create(), nullptr);
      own_manager_ = true;
    }
    ZRCliSetCallback(&EventLog::Callback, &log_);
    // The event queue, held here, stays up across the test's plays.
    queue_ = CSingleton<CClientCallback>::GetInstance();
    temp_ = std::make_unique<zrtest::TempDir>("zr_player");
    ASSERT_TRUE(temp_->ok());
    dir_ = temp_->path();
  }
  void TearDown() override {
    ZRCliSetCallback(nullptr, nullptr);
    if (queue_) CSingleton<CClientCallback>::ReleaseInstance();
    if (own_manager_) clientmgr_shutdown();
    ZRCliUnInit();
    temp_.reset();
  }
  // Starts a play and waits for its connection result.
  ZRHandle StartConnected(const std::string& url) {
    ZRHandle play = ZRCliStartPlayUrl(url.c_str(), "", "", "", 0);
    EXPECT_NE(play, 0);
    Event e{};
    EXPECT_TRUE(log_.Wait(play, CB_RES_STARTPLAY, 15000, &e)) << "no 0x30000 for " << url;
    EXPECT_EQ(e.status, 0);
    return play;
  }
  // Stops on another thread; false when it did not return within ms.
  static bool StopWithin(ZRHandle play, int ms) {
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      ZRCliStopPlay(play);
      done.store(true);
    });
    const bool in_time = zrtest::WaitUntil([&] { return done.load(); }, ms);
    stopper.join();  // a hang fails the test by its time-out, not a detached thread
    return in_time;
  }

  EventLog log_;
  CClientCallback* queue_ = nullptr;
  bool own_manager_ = false;
  std::unique_ptr<zrtest::TempDir> temp_;
  std::string dir_;
};

long FileSize(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

TEST_F(PlayerPlay, PlaysRecordsAndAnswersWithoutARenderer) {
  zrtest::SimRtsp camera({});
  ASSERT_GT(camera.port(), 0);
  ZRHandle play = StartConnected(camera.url("/h264-pcmu"));
  ZRCliSetPlayParams(play, 0, 0, 0, 25, 0, 0, 0, 0);

  // The first picture decides the renderer: none can be made for window 0 in
  // this build (0x12005), or one opened (0x12010 alone). A failure seen first
  // decides it whatever follows.
  ASSERT_TRUE(zrtest::WaitUntil(
      [&] { return log_.Count(play, ZR_EV_RENDER_OPEN_FAILED) > 0 || log_.Count(play, ZR_EV_RENDER_OPENED) > 0; }, 10000));
  bool renderer = false;
  {
    auto events = log_.Of(play);
    bool failed = false, opened = false;
    for (auto& e : events) {
      failed |= e.code == ZR_EV_RENDER_OPEN_FAILED;
      opened |= e.code == ZR_EV_RENDER_OPENED;
    }
    renderer = opened && !failed;
  }
  EXPECT_EQ(ZRCliPlayerSetOsd(play, "cam 1", 0, 10, 10), renderer ? 0 : -1);
  EXPECT_EQ(ZRCliCapturePic(play, (dir_ + "/a.jpg").c_str()), 0);

  // Recording follows the table: 1 while not recording, 0 while it records.
  EXPECT_EQ(ZRCIsRecording(play), 1);
  const std::string avi = dir_ + "/rec.avi";
  EXPECT_EQ(ZRCStartRecord(play, avi.c_str()), 1);
  EXPECT_EQ(ZRCIsRecording(play), 0);
  EXPECT_EQ(ZRCStartRecord(play, avi.c_str()), 0) << "already recording";
  // Pictures kept being pulled without a renderer, so the file fills with video.
  EXPECT_TRUE(zrtest::WaitUntil([&] { return FileSize(avi) > 10000; }, 15000)) << "nothing recorded";
  EXPECT_EQ(ZRCStopRecord(play), 0);
  EXPECT_EQ(ZRCIsRecording(play), 1);
  EXPECT_LT(ZRCStopRecord(play), 0) << "nothing left to stop";
  EXPECT_GT(FileSize(avi), 10000);
  if (access("/usr/bin/ffprobe", X_OK) == 0) {
    const std::string out = zrtest::Ffprobe("-show_entries stream=codec_name -of csv=p=0", avi);
    EXPECT_NE(out.find("h264"), std::string::npos) << out;
    EXPECT_NE(out.find("pcm_s16le"), std::string::npos) << out;
  }

  EXPECT_TRUE(StopWithin(play, 5000));
  ASSERT_TRUE(log_.Wait(play, ZR_EV_PLAY_STOPPING, 3000));
  auto events = log_.Of(play);
  EXPECT_EQ(events.back().code, ZR_EV_PLAY_STOPPING) << "nothing of the play after 0x12100";
  EXPECT_EQ(ZRCIsRecording(play), -1);
  EXPECT_EQ(ZRCliPlayerSetOsd(play, "x", 0, 0, 0), -1);
}

TEST_F(PlayerPlay, StopFromInsideTheCallback) {
  zrtest::SimRtsp camera({});
  ASSERT_GT(camera.port(), 0);
  // Stopped on the connect thread (0x30000), then on the event queue's thread
  // (the first renderer event, 0x12005 or 0x12010).
  const std::vector<std::vector<int>> cases = {{CB_RES_STARTPLAY},
                                               {ZR_EV_RENDER_OPEN_FAILED, ZR_EV_RENDER_OPENED}};
  for (const auto& codes : cases) {
    std::atomic<ZRHandle> stopped{0};
    log_.SetHook([&](const Event& e) {
      for (int code : codes)
        if (e.code == code && stopped.load() == 0) {
          ZRCliStopPlay(e.handle);
          stopped.store(e.handle);
        }
    });
    ZRHandle play = ZRCliStartPlayUrl(camera.url("/h264").c_str(), "", "", "", 0);
    ASSERT_NE(play, 0);
    zrtest::WaitUntil([&] { return stopped.load() != 0; }, 15000);
    log_.SetHook(nullptr);
    ASSERT_EQ(stopped.load(), play) << "not stopped from the callback of " << codes[0];
    EXPECT_EQ(ZRCPlayerGetVolume(play), -1) << "the play is gone";
    ASSERT_TRUE(log_.Wait(play, ZR_EV_PLAY_STOPPING, 3000));
  }
}

TEST_F(PlayerPlay, TwoPlaysStartedFromTwoThreadsAtOnce) {
  zrtest::SimRtsp camera({});
  ASSERT_GT(camera.port(), 0);
  // Separate mounts: the server answers 455 to joins of one shared mount at the same instant.
  const std::string urls[2] = {camera.url("/h264"), camera.url("/h264-pcmu")};
  ZRHandle plays[2] = {0, 0};
  std::thread a([&] { plays[0] = ZRCliStartPlayUrl(urls[0].c_str(), "", "", "", 0); });
  std::thread b([&] { plays[1] = ZRCliStartPlayUrl(urls[1].c_str(), "", "", "", 0); });
  a.join();
  b.join();
  ASSERT_NE(plays[0], 0);
  ASSERT_NE(plays[1], 0);
  EXPECT_NE(plays[0], plays[1]);
  for (ZRHandle p : plays) {
    Event e{};
    EXPECT_TRUE(log_.Wait(p, CB_RES_STARTPLAY, 15000, &e));
    EXPECT_EQ(e.status, 0);
  }
  std::thread sa([&] { ZRCliStopPlay(plays[0]); });
  std::thread sb([&] { ZRCliStopPlay(plays[1]); });
  sa.join();
  sb.join();
  for (ZRHandle p : plays) EXPECT_TRUE(log_.Wait(p, ZR_EV_PLAY_STOPPING, 3000));
}

TEST_F(PlayerPlay, StopOfAPlayWhoseCameraVanished) {
  zrtest::SimRtsp camera({});
  ASSERT_GT(camera.port(), 0);
  ZRHandle play = StartConnected(camera.url("/h264-pcmu"));
  const std::string avi = dir_ + "/gone.avi";
  EXPECT_EQ(ZRCStartRecord(play, avi.c_str()), 1);
  // The camera goes once the play is connected and its recording has bytes.
  ASSERT_TRUE(zrtest::WaitUntil([&] { return FileSize(avi) > 0; }, 15000)) << "nothing recorded";
  camera.Vanish();
  // The end of the connection is told once, as a failed play.
  auto results = [&] {
    int n = 0;
    for (const Event& e : log_.Of(play)) n += e.code == CB_RES_STARTPLAY && e.status == -1;
    return n;
  };
  ASSERT_TRUE(zrtest::WaitUntil([&] { return results() > 0; }, 20000)) << "the vanished camera was not reported";
  EXPECT_EQ(ZRCStartRecord(play, (dir_ + "/late.avi").c_str()), 0) << "the play is no longer connected";
  EXPECT_TRUE(StopWithin(play, 5000)) << "stop hung on a vanished camera";
  EXPECT_EQ(results(), 1);
  EXPECT_TRUE(log_.Wait(play, ZR_EV_PLAY_STOPPING, 3000));
  EXPECT_GT(FileSize(avi), 0) << "the recording was closed with the play";
}

TEST_F(PlayerPlay, AnUnreachableCameraReportsAndStops) {
  // A port nothing listens on: the result is -1, the stop is prompt.
  ZRHandle play = ZRCliStartPlayUrl("rtsp://127.0.0.1:1/none", "", "", "", 0);
  ASSERT_NE(play, 0);
  Event e{};
  EXPECT_TRUE(log_.Wait(play, CB_RES_STARTPLAY, 15000, &e));
  EXPECT_EQ(e.status, -1);
  EXPECT_EQ(ZRCIsRecording(play), 1) << "the session is registered but records nothing";
  EXPECT_TRUE(StopWithin(play, 5000));
}

// A camera that refuses the play's password and a port that refuses the
// connection reach the application alike: the play's result -1, with the
// same parameter and data, and nothing else before the stop's event.
TEST_F(PlayerPlay, AWrongPasswordIsReportedAsAnUnreachableCameraIs) {
  zrtest::SimRtsp camera({"--auth", "digest", "--user", "admin", "--password", "s3cret"});
  ASSERT_GT(camera.port(), 0);
  const std::string urls[] = {camera.url("/h264"), "rtsp://127.0.0.1:1/h264"};
  std::vector<std::vector<Event>> seen;
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    log_.Clear();
    ZRHandle play = ZRCliStartPlayUrl(url.c_str(), "", "admin", "wrong", 0);
    ASSERT_NE(play, 0);
    ASSERT_TRUE(log_.Wait(play, CB_RES_STARTPLAY, 15000));
    ZRCliStopPlay(play);
    ASSERT_TRUE(log_.Wait(play, ZR_EV_PLAY_STOPPING, 5000));
    seen.push_back(log_.Of(play));  // complete: 0x12100 is the play's last
  }
  ASSERT_EQ(seen[0].size(), 2u);
  ASSERT_EQ(seen[1].size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(seen[0][i].code, seen[1][i].code);
    EXPECT_EQ(seen[0][i].status, seen[1][i].status);
    EXPECT_EQ(seen[0][i].param, seen[1][i].param);
    EXPECT_EQ(seen[0][i].data, seen[1][i].data);
  }
  EXPECT_EQ(seen[0][0].code, CB_RES_STARTPLAY);
  EXPECT_EQ(seen[0][0].status, -1);
}

struct ChallengeCase {
  const char* form;  // the simulated camera's Digest challenge form (tools/simcam/rtsp_digest.py)
  int status;        // the play's result
};

// Failure messages name the form.
void PrintTo(const ChallengeCase& c, std::ostream* os) { *os << c.form; }

class PlayerPlayChallenge : public PlayerPlay, public ::testing::WithParamInterface<ChallengeCase> {};

// A camera that asks for Digest in a form real ones send (and checks every
// answer, qop, nc and cnonce included) is reached with the right password;
// one that offers only SHA-256 refuses the play as a wrong password does.
TEST_P(PlayerPlayChallenge, ReachesTheCameraInItsChallengeForm) {
  const ChallengeCase& k = GetParam();
  zrtest::SimRtsp camera({"--auth", "digest", "--challenge", k.form, "--user", "admin", "--password", "s3cret"});
  ASSERT_GT(camera.port(), 0);
  ZRHandle play = ZRCliStartPlayUrl(camera.url("/h264").c_str(), "", "admin", "s3cret", 0);
  ASSERT_NE(play, 0);
  Event e{};
  ASSERT_TRUE(log_.Wait(play, CB_RES_STARTPLAY, 15000, &e));
  EXPECT_EQ(e.status, k.status);
  ZRCliStopPlay(play);
  EXPECT_TRUE(log_.Wait(play, ZR_EV_PLAY_STOPPING, 5000));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PlayerPlayChallenge,
    ::testing::Values(ChallengeCase{"plain", 0}, ChallengeCase{"qop-first", 0}, ChallengeCase{"md5-sha256", 0},
                      ChallengeCase{"sha256-md5", 0}, ChallengeCase{"one-line", 0}, ChallengeCase{"unquoted", 0},
                      ChallengeCase{"escaped", 0}, ChallengeCase{"basic-digest", 0}, ChallengeCase{"stale", 0},
                      ChallengeCase{"sha256", -1}),
    [](const ::testing::TestParamInfo<ChallengeCase>& info) {
      std::string name = info.param.form;
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

// Window 0: no video renderer can be made, which the first picture reports
// with ZR_EV_RENDER_OPEN_FAILED "-1" alone; ZR_EV_RENDER_OPENED never comes.
TEST_F(PlayerPlay, WindowZeroReportsNoRendererAndNeverOpened) {
  zrtest::SimRtsp camera({});
  ASSERT_GT(camera.port(), 0);
  ZRHandle play = StartConnected(camera.url("/h264"));
  Event failed{};
  ASSERT_TRUE(log_.Wait(play, ZR_EV_RENDER_OPEN_FAILED, 10000, &failed));
  EXPECT_EQ(failed.status, -1);
  EXPECT_EQ(failed.data, std::string("-1") + '\0');
  ZRCliStopPlay(play);
  ASSERT_TRUE(log_.Wait(play, ZR_EV_PLAY_STOPPING, 5000));
  // 0x12100 is the play's last event: what came is all that comes.
  EXPECT_EQ(log_.Count(play, ZR_EV_RENDER_OPENED), 0u);
  EXPECT_EQ(log_.Count(play, ZR_EV_RENDER_OPEN_FAILED), 1u);
}

// The application ends the library with plays still running (one recording):
// each play is stopped first, later exports answer as for an unknown handle,
// and everything the plays held is given back.
TEST_F(PlayerPlay, UnInitStopsThePlaysStillRunning) {
  zrtest::SimRtsp camera({});
  ASSERT_GT(camera.port(), 0);
  ZRCliUnInit();  // the starting point: the library down, the camera up
  const int fds = zrtest::ProcessFdCount();
  const int threads = zrtest::ProcessThreadCount();
  ZRCliInit();
  ASSERT_NE(clientmgr_default(), nullptr);
  std::vector<ZRHandle> plays;
  for (const char* mount : {"/h264-pcmu", "/h264", "/h264-pcma"})
    plays.push_back(StartConnected(camera.url(mount)));
  const std::string avi = dir_ + "/uninit.avi";
  EXPECT_EQ(ZRCStartRecord(plays[0], avi.c_str()), 1);
  // Some of the recording is on disk; the rest and the index come with its close.
  ASSERT_TRUE(zrtest::WaitUntil([&] { return FileSize(avi) > 0; }, 15000)) << "nothing recorded";
  const long recorded = FileSize(avi);

  ZRCliUnInit();
  for (ZRHandle p : plays) {
    EXPECT_TRUE(log_.Wait(p, ZR_EV_PLAY_STOPPING, 3000)) << "the play was not stopped";
    EXPECT_EQ(ZRCPlayerGetVolume(p), -1);
    EXPECT_EQ(ZRCIsRecording(p), -1);
    EXPECT_TRUE(StopWithin(p, 2000));
  }
  EXPECT_GT(FileSize(avi), recorded) << "the recording was closed with its play";
  zrtest::WaitUntil(
      [&] { return zrtest::ProcessFdCount() <= fds && zrtest::ProcessThreadCount() <= threads; }, 3000);
  EXPECT_LE(zrtest::ProcessFdCount(), fds) << "descriptors left behind";
  EXPECT_LE(zrtest::ProcessThreadCount(), threads) << "threads left behind";
}

}  // namespace
