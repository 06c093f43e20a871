// Recording requests while plays are still opening against a camera whose
// every round fails after SETUP (the decoders of each round are made and
// freed): nothing may start recording, nothing may read a freed decoder (run
// under the sanitizer builds), and no file is left behind.
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/clientmgr/clientmgr.h"
#include "sdk/clientmgr/play_session.h"
#include "tests/integration/clientmgr_events.h"
#include "tests/support/scripted_rtsp_server.h"
#include "tests/support/test_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using zrtest::RtspReply;
using zrtest::RtspStep;

const std::string kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nt=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n"
    "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=1\r\n";

std::string Setup(int index) {
  return RtspReply(200, "Session: 4242;timeout=60\r\nTransport: RTP/AVP/TCP;unicast;interleaved=" +
                            std::to_string(2 * index) + "-" + std::to_string(2 * index + 1) + "\r\n");
}

// Each round: DESCRIBE and both SETUPs answered (decoders made), PLAY answered
// and then the connection closed before any media: the round fails.
zrtest::RtspScript FailingRound() {
  return {RtspStep::Reply("DESCRIBE", RtspReply(200, "Content-Type: application/sdp\r\n", kSdp)),
          RtspStep::Reply("SETUP", Setup(0)), RtspStep::Reply("SETUP", Setup(1)),
          RtspStep::Reply("PLAY", RtspReply(200, "Session: 4242\r\n")), RtspStep::Close()};
}

int FilesIn(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

class ClientmgrOpeningRecord : public zrtest::ClientmgrTest {
protected:
  void SetUp() override {
    ClientmgrTest::SetUp();
    MakeDir("clientmgr_opening");
  }
};

TEST_F(ClientmgrOpeningRecord, RecordingNeverStartsOnAPlayThatIsStillOpening) {
  zrtest::ScriptedRtspServer server(FailingRound());
  ASSERT_TRUE(server.ok());
  constexpr int kPlays = 6;
  std::vector<int> players(kPlays);
  std::mutex sessions_lock;
  std::vector<play_session*> sessions;
  for (int& p : players) {
    play_session* s = ONVIF_EASY_StartPlayUrl(server.url().c_str(), "", "admin", "admin", 0, 0, &p);
    ASSERT_NE(s, nullptr);
    sessions.push_back(s);
  }

  // A second thread asks every session to record, and to stop, as fast as it can.
  std::atomic<bool> run{true};
  std::atomic<int> started{0};
  std::atomic<int> attempts{0};
  std::thread recorder([&] {
    int n = 0;
    while (run.load()) {
      std::lock_guard<std::mutex> hold(sessions_lock);
      for (play_session* s : sessions) {
        std::string path = dir_ + "/rec" + std::to_string(n++ % 64) + ".avi";
        if (ONVIF_EASY_StartRecord(s, 25, path.c_str()) == 0) started.fetch_add(1);
        ONVIF_EASY_IsRecording(s);
        ONVIF_EASY_StopRecord(s);
        attempts.fetch_add(1);
      }
    }
  });

  // Every play uses its three rounds and reports failure.
  for (int& p : players) {
    zrtest::PlayEvent e{};
    EXPECT_TRUE(events_.WaitFor(reinterpret_cast<ZRHandle>(&p), 60000, &e));
    EXPECT_EQ(e.status, -1);
  }
  run.store(false);
  recorder.join();
  EXPECT_GT(attempts.load(), kPlays);
  EXPECT_EQ(started.load(), 0) << "a recording started on a play that never connected";
  for (play_session* s : sessions) {
    EXPECT_EQ(ONVIF_EASY_IsRecording(s), 0);
    EXPECT_EQ(ONVIF_EASY_StartRecord(s, 25, (dir_ + "/late.avi").c_str()), -1);
    ONVIF_EASY_StopPlay(s);
  }
  EXPECT_EQ(FilesIn(dir_), 0) << "a file was left behind";
  EXPECT_GE(server.connections(), 3 * kPlays);
  server.Stop();
  EXPECT_TRUE(zrtest::ThreadsBackTo(threads_, 3000));
}

}  // namespace
