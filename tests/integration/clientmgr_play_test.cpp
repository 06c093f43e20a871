// Play sessions against the simulated camera's RTSP server: the 0x30000
// result, decoded pulls, recording to AVI (checked with ffprobe), talk, and
// stopping while streaming or from the result callback.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/avilib/avilib.h"
#include "sdk/clientmgr/clientmgr.h"
#include "sdk/clientmgr/play_session.h"
#include "sdk/rtsp/codec.h"
#include "tests/integration/clientmgr_events.h"
#include "tests/support/ffprobe.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/needs.h"
#include "tests/support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;
using zrtest::PlayEvent;

using zrtest::Shell;

std::string Probe(const std::string& path, const char* stream, const char* entries) {
  return zrtest::ProbeStream(path, stream, entries, "-count_packets");
}

using zrtest::IntField;

struct Pulled {
  int pictures = 0;
  int width = 0;
  int height = 0;
  int audio_frames = 0;
  int sample_rate = 0;
  int channels = 0;
  int bits = 0;
  int min_bytes = 0;  // of the PCM blocks pulled
  int max_bytes = 0;
};

// Pulls video and audio as the player's threads would, for `ms` or until
// `enough` holds of what was pulled.
Pulled PullUntil(play_session* s, int ms, const std::function<bool(const Pulled&)>& enough) {
  Pulled p;
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end && !(enough && enough(p))) {
    VideoFrameInfo v{};
    v.user = 77;
    AudioFrameInfo a{};
    a.user = 78;
    int rv = ONVIF_EASY_GetVideoFrame(s, &v);
    int ra = ONVIF_EASY_GetAudioFrame(s, &a);
    if (rv == 0) {
      ++p.pictures;
      p.width = v.width;
      p.height = v.height;
      EXPECT_EQ(v.user, 77);
      EXPECT_NE(v.y, nullptr);
      EXPECT_EQ(v.u_stride * 2, v.y_stride);
    }
    if (ra == 0) {
      ++p.audio_frames;
      p.sample_rate = a.sample_rate;
      p.channels = a.channels;
      p.bits = a.bits_per_sample;
      EXPECT_EQ(a.user, 78);
      EXPECT_LE(a.bytes, 2048);
      p.min_bytes = p.audio_frames == 1 ? a.bytes : std::min(p.min_bytes, a.bytes);
      p.max_bytes = std::max(p.max_bytes, a.bytes);
    }
    // A player's pace between empty pulls, not a wait for anything.
    if (rv != 0 && ra != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return p;
}
Pulled PullFor(play_session* s, int ms) { return PullUntil(s, ms, nullptr); }

struct FakePlayer {
  std::atomic<play_session*> session{nullptr};
};
ZRHandle HandleOf(FakePlayer* p) { return reinterpret_cast<ZRHandle>(p); }

class ClientmgrPlay : public zrtest::ClientmgrTest {
protected:
  static void SetUpTestSuite() {
    if (!zrtest::HaveSimRtsp()) return;
    bc_file_ = "/tmp/clientmgr_play_bc_" + std::to_string(getpid()) + ".ulaw";
    unlink(bc_file_.c_str());
    server_ = new zrtest::SimRtsp({"--test-size", "320x240", "--backchannel-file", bc_file_});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    if (!bc_file_.empty()) unlink(bc_file_.c_str());
  }
  void SetUp() override {
    ZR_SKIP_MISSING_IF(!server_) << "/usr/bin/python3 with GStreamer's RTSP server (gi) is absent";
    ASSERT_GT(server_->port(), 0) << "the simulated camera did not get ready";
    ClientmgrTest::SetUp();
    MakeDir("clientmgr_play");
  }
  // Starts a play and waits for its result; null when it did not connect.
  play_session* Connect(FakePlayer* player, const std::string& path) {
    play_session* s =
        ONVIF_EASY_StartPlayUrl(server_->url(path).c_str(), "", "admin", "admin", 0, 0, player);
    player->session.store(s);
    if (!s) return nullptr;
    PlayEvent e{};
    if (!events_.WaitFor(HandleOf(player), 15000, &e) || e.event != CB_RES_STARTPLAY || e.status != 0) {
      ADD_FAILURE() << "no successful 0x30000 for " << path << " (status " << e.status << ")";
      ONVIF_EASY_StopPlay(s);
      return nullptr;
    }
    return s;
  }

  static zrtest::SimRtsp* server_;
  static std::string bc_file_;
};
zrtest::SimRtsp* ClientmgrPlay::server_ = nullptr;
std::string ClientmgrPlay::bc_file_;

TEST_F(ClientmgrPlay, EachCodecPlaysAndDecodes) {
  // MPEG-4's decoder configuration comes from the SDP, before the first frame.
  // 20 ms of sound per packet is 320 bytes of PCM; a 256 ms G.726 packet
  // (4096 bytes) is handed over in two pulls of 2048.
  struct {
    const char* path;
    int block;
  } cases[] = {{"/h264-pcmu", 320}, {"/h264-pcma", 320}, {"/mpeg4", 320},
               {"/mjpeg", 320},     {"/g726", 320},      {"/g726-long", 2048}};
  for (const auto& c : cases) {
    const char* path = c.path;
    SCOPED_TRACE(path);
    FakePlayer player;
    play_session* s = Connect(&player, path);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ONVIF_EASY_HasAudio(s), 1);
    Pulled p = PullUntil(s, 15000, [](const Pulled& got) { return got.pictures >= 20 && got.audio_frames >= 20; });
    EXPECT_GE(p.pictures, 20);
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 240);
    // Audio was enabled before the connected flag: payloads are there at once.
    EXPECT_GE(p.audio_frames, 20);
    EXPECT_EQ(p.sample_rate, 8000);
    EXPECT_EQ(p.channels, 1);
    EXPECT_EQ(p.bits, 16);
    EXPECT_EQ(p.min_bytes, c.block);
    EXPECT_EQ(p.max_bytes, c.block);
    auto start = Clock::now();
    ONVIF_EASY_StopPlay(s);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(ThreadsBack());
  }
}

// FFmpeg's complaints while decoding (MPEG-4's repeated configuration among
// them) never reach the application's standard error.
TEST_F(ClientmgrPlay, PlaysLeaveStandardErrorEmpty) {
  zrtest::TempDir dir("clientmgr_stderr");
  ASSERT_TRUE(dir.ok());
  for (const char* path : {"/mpeg4", "/h264-pcmu"}) {
    SCOPED_TRACE(path);
    zrtest::StderrCapture err(dir.File("stderr"));
    ASSERT_TRUE(err.ok());
    FakePlayer player;
    play_session* s = Connect(&player, path);
    if (s) {
      Pulled p = PullUntil(s, 15000, [](const Pulled& got) { return got.pictures >= 20; });
      EXPECT_GE(p.pictures, 20);
      ONVIF_EASY_StopPlay(s);
    }
    EXPECT_EQ(err.Restore(), "");
  }
}

TEST_F(ClientmgrPlay, TenSecondRecordingIsAValidAvi) {
  FakePlayer player;
  play_session* s = Connect(&player, "/h264-pcmu");
  ASSERT_NE(s, nullptr);
  std::string path = dir_ + "/rec.avi";
  EXPECT_EQ(ONVIF_EASY_IsRecording(s), 0);
  // Started before any picture was decoded: the size comes from the first one.
  ASSERT_EQ(ONVIF_EASY_StartRecord(s, 0, path.c_str()), 0);  // 0: 25 frames per second
  EXPECT_EQ(ONVIF_EASY_StartRecord(s, 25, path.c_str()), -3);
  EXPECT_EQ(ONVIF_EASY_IsRecording(s), -1);
  Pulled p = PullFor(s, 10000);  // the recording's length
  EXPECT_EQ(ONVIF_EASY_StopRecord(s), 0);
  EXPECT_EQ(ONVIF_EASY_IsRecording(s), 0);
  EXPECT_EQ(ONVIF_EASY_StopRecord(s), -1);
  ONVIF_EASY_StopPlay(s);

  std::string v = Probe(path, "v", "codec_name,width,height,nb_read_packets,r_frame_rate");
  EXPECT_NE(v.find("codec_name=h264"), std::string::npos) << v;
  EXPECT_NE(v.find("width=320"), std::string::npos) << v;
  EXPECT_NE(v.find("height=240"), std::string::npos) << v;
  EXPECT_NE(v.find("r_frame_rate=25/1"), std::string::npos) << v;
  int frames = IntField(v, "nb_read_packets");
  // Ten seconds of pictures at least; more can come when a camera that fell
  // behind under load sends what it owes in a burst. Every picture pulled
  // during the recording is in the file.
  EXPECT_GE(frames, 250 - 15) << v;
  EXPECT_NEAR(frames, p.pictures, 2);
  std::string a = Probe(path, "a", "codec_name,sample_rate,channels,bits_per_sample");
  EXPECT_NE(a.find("codec_name=pcm_s16le"), std::string::npos) << a;
  EXPECT_NE(a.find("sample_rate=8000"), std::string::npos) << a;
  // The first audio chunk follows the first video chunk in the file.
  std::string order = Shell(zrtest::FfprobeCommand("-show_entries packet=codec_type,pos -of csv=p=0", path) +
                            " | sort -t, -k2 -n | head -1");
  EXPECT_EQ(order.substr(0, 5), "video") << order;
  // Key frames only are marked in the index (the camera sends one a second).
  std::string flags = Shell(zrtest::FfprobeCommand("-select_streams v -show_entries packet=flags -of csv=p=0", path) +
                            " | grep -c K");
  int keys = std::atoi(flags.c_str());
  EXPECT_GE(keys, 8);
  EXPECT_LE(keys, 12);
  // The whole file decodes.
  EXPECT_EQ(std::system(("/usr/bin/ffmpeg -v error -i '" + path + "' -f null - >/dev/null 2>&1").c_str()), 0);
}

TEST_F(ClientmgrPlay, FailedWriteEndsTheRecording) {
  FakePlayer player;
  play_session* s = Connect(&player, "/h264-pcmu");
  ASSERT_NE(s, nullptr);
  std::string path = dir_ + "/fail.avi";
  ASSERT_EQ(ONVIF_EASY_StartRecord(s, 25, path.c_str()), 0);
  // Something is written before the failure.
  EXPECT_GE(PullUntil(s, 15000, [](const Pulled& got) { return got.pictures >= 5; }).pictures, 5);
  zravi::test::FailNextWrite();
  PullUntil(s, 3000, [s](const Pulled&) { return ONVIF_EASY_IsRecording(s) == 0; });
  EXPECT_EQ(ONVIF_EASY_IsRecording(s), 0);
  std::string told;
  EXPECT_EQ(ONVIF_EASY_TakeRecordFailure(s, &told), 1);
  EXPECT_EQ(told, path);
  // The stop after the failure says so, once.
  EXPECT_EQ(ONVIF_EASY_StopRecord(s), ZR_RECORD_ENDED_ON_FAILURE);
  EXPECT_EQ(ONVIF_EASY_StopRecord(s), -1);
  // What was written before is a finished file.
  std::string v = Probe(path, "v", "codec_name");
  EXPECT_NE(v.find("codec_name=h264"), std::string::npos) << v;
  ONVIF_EASY_StopPlay(s);
}

TEST_F(ClientmgrPlay, StopWhileRecordingClosesTheFile) {
  FakePlayer player;
  play_session* s = Connect(&player, "/h264-pcmu");
  ASSERT_NE(s, nullptr);
  std::string path = dir_ + "/open.avi";
  ASSERT_EQ(ONVIF_EASY_StartRecord(s, 25, path.c_str()), 0);
  // Every picture pulled while recording is in the file.
  EXPECT_GE(PullUntil(s, 15000, [](const Pulled& got) { return got.pictures >= 25; }).pictures, 25);
  auto start = Clock::now();
  ONVIF_EASY_StopPlay(s);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(ThreadsBack());
  std::string v = Probe(path, "v", "codec_name,nb_read_packets");
  EXPECT_GE(IntField(v, "nb_read_packets"), 20) << v;
}

TEST_F(ClientmgrPlay, StopFromTheResultCallbackOfAConnectedPlay) {
  FakePlayer player;
  std::atomic<int> stopped{0};
  events_.OnEvent([&](ZRHandle handle) {
    auto* p = reinterpret_cast<FakePlayer*>(handle);
    auto end = Clock::now() + std::chrono::seconds(5);
    while (!p->session.load() && Clock::now() < end) std::this_thread::yield();
    ONVIF_EASY_StopPlay(p->session.load());
    stopped.store(1);
  });
  play_session* s =
      ONVIF_EASY_StartPlayUrl(server_->url("/h264").c_str(), "", "admin", "admin", 0, 0, &player);
  player.session.store(s);
  PlayEvent e{};
  ASSERT_TRUE(events_.WaitFor(HandleOf(&player), 15000, &e));
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(stopped.load(), 1);
  EXPECT_TRUE(ThreadsBack());
  events_.OnEvent(nullptr);
}

TEST_F(ClientmgrPlay, TalkReachesTheBackchannel) {
  FakePlayer player;
  play_session* s = Connect(&player, "/backchannel");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(ONVIF_EASY_GetTalkFrameSize(s), 640);
  std::vector<uint8_t> pcm(640);
  for (size_t i = 0; i < pcm.size() / 2; ++i) {
    int16_t v = static_cast<int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / 8000));
    pcm[2 * i] = static_cast<uint8_t>(v);
    pcm[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(ONVIF_EASY_SendTalkAudio(s, pcm.data(), static_cast<int>(pcm.size())), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));  // talk comes in real time
  }
  struct stat st {};
  zrtest::WaitUntil([&] { return stat(bc_file_.c_str(), &st) == 0 && st.st_size >= 320 * 20; }, 5000);
  EXPECT_GE(st.st_size, 320 * 20);
  ONVIF_EASY_StopPlay(s);

  // A stream without a backchannel refuses talk.
  FakePlayer other;
  play_session* plain = Connect(&other, "/h264-pcmu");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(ONVIF_EASY_GetTalkFrameSize(plain), -2);
  EXPECT_EQ(ONVIF_EASY_SendTalkAudio(plain, pcm.data(), 640), -1);
  ONVIF_EASY_StopPlay(plain);
}

}  // namespace
