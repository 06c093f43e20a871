// Pulls decode under each client's own lock, not under the list locks: plays
// stopped, plays whose camera ends the connection, and recordings started and
// stopped, all while every play is being pulled from two threads. Run under
// the sanitizer builds for use after free, deadlock and data races.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/clientmgr/clientmgr.h"
#include "sdk/clientmgr/play_session.h"
#include "sdk/rtsp/codec.h"
#include "tests/integration/clientmgr_events.h"
#include "tests/support/rtp_packetize.h"
#include "tests/support/scripted_rtsp_server.h"
#include "tests/support/media_packets.h"
#include "tests/support/needs.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;
using zrtest::Bytes;
using zrtest::RtspReply;
using zrtest::RtspStep;

constexpr int kPlays = 6;

// Baseline JPEG pictures from ffmpeg, one per frame.
bool JpegClip(const std::string& dir, int frames, std::vector<Bytes>* out) {
  std::string avi = dir + "/clip.avi";
  std::string cmd = "/usr/bin/ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -frames:v " +
                    std::to_string(frames) +
                    " -c:v mjpeg -huffman default -pix_fmt yuvj420p -q:v 5 '" + avi + "'";
  if (std::system(cmd.c_str()) != 0) return false;
  if (!zrtest::ReadPackets(avi, out)) return false;
  return !out->empty();
}

std::vector<std::string> JpegChunks(const std::vector<Bytes>& frames) {
  std::vector<std::string> chunks;
  uint16_t seq = 0;
  for (size_t n = 0; n < frames.size(); ++n) {
    Bytes b;
    for (const zrtest::RtpPayload& p : zrtest::PacketizeJpeg(frames[n]))
      zrtest::Interleave(b, 0, zrtest::RtpPacket(26, seq++, static_cast<uint32_t>(3600 * n), p.marker, p.bytes));
    chunks.emplace_back(b.begin(), b.end());
  }
  return chunks;
}

const std::string kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nt=0 0\r\n"
    "m=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\na=control:trackID=0\r\n";

class ClientmgrPullRace : public zrtest::ClientmgrTest {
protected:
  void SetUp() override {
    ZR_SKIP_MISSING_IF(access("/usr/bin/ffmpeg", X_OK) != 0) << "ffmpeg is absent";
    ClientmgrTest::SetUp();
    MakeDir("clientmgr_pull_race");
  }
};

TEST_F(ClientmgrPullRace, StopsEndsAndRecordingsRacingPulls) {
  std::vector<Bytes> frames;
  ASSERT_TRUE(JpegClip(dir_, 50, &frames));
  const std::vector<std::string> chunks = JpegChunks(frames);
  // Even connections: the camera streams, then closes (the play ends on its
  // own); odd ones: it streams for as long as the play lasts.
  zrtest::ScriptedRtspServer server([&](int connection) {
    const bool ends = connection % 2 == 0;
    return zrtest::RtspScript{
        RtspStep::Reply("DESCRIBE", RtspReply(200, "Content-Type: application/sdp\r\n", kSdp)),
        RtspStep::Reply("SETUP", RtspReply(200, "Session: 9;timeout=60\r\n"
                                                "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")),
        RtspStep::Reply("PLAY", RtspReply(200, "Session: 9\r\n")),
        RtspStep::Stream(chunks, 10, ends ? 2 : 0), ends ? RtspStep::Close() : RtspStep::Hold()};
  });
  ASSERT_TRUE(server.ok());

  clientmgr* manager = clientmgr_default();
  std::vector<int> players(kPlays);
  std::vector<play_session*> sessions;
  std::vector<rtsp_client*> clients;
  for (int& p : players) {
    play_session* s = ONVIF_EASY_StartPlayUrl(server.url().c_str(), "", "admin", "admin", 0, 0, &p);
    ASSERT_NE(s, nullptr);
    zrtest::PlayEvent e{};
    ASSERT_TRUE(events_.WaitFor(reinterpret_cast<ZRHandle>(&p), 10000, &e));
    ASSERT_EQ(e.status, 0);
    sessions.push_back(s);
    clients.push_back(reinterpret_cast<rtsp_client*>(s->client));
  }

  // Pullers and the recorder go through the registry with the bare pointers,
  // as a stale caller would: after the stop they must be refused, never followed.
  std::atomic<bool> run{true};
  std::atomic<long> pictures{0};
  std::atomic<int> recordings{0};
  // Rounds of each video puller, so the test can see every puller go round
  // again after a stop.
  std::vector<std::atomic<long>> rounds(kPlays);
  std::vector<std::thread> threads;
  for (int i = 0; i < kPlays; ++i) {
    rtsp_client* client = clients[i];
    std::atomic<long>* round = &rounds[i];
    // The 1 ms pauses pace the pullers, which go on pulling throughout: they
    // are the load under test, not a wait for anything.
    threads.emplace_back([&, client, round] {
      while (run.load()) {
        VideoFrameInfo v{};
        if (clientmgr_get_video_frame(manager, client, &v) == 0) pictures.fetch_add(1);
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));  // paces an empty pull
        round->fetch_add(1);
      }
    });
    threads.emplace_back([&, client] {
      while (run.load()) {
        AudioFrameInfo a{};
        clientmgr_get_audio_frame(manager, client, &a);
        clientmgr_has_audio(manager, client);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // paces the pulls
      }
    });
  }
  threads.emplace_back([&] {
    int n = 0;
    while (run.load()) {
      for (rtsp_client* client : clients) {
        std::string path = dir_ + "/r" + std::to_string(n++ % 32) + ".avi";
        if (clientmgr_start_record(manager, client, 25, path.c_str()) == 0) recordings.fetch_add(1);
        // Each recording lasts a little while the pullers decode into it: part
        // of the race under test, not a wait for anything.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        clientmgr_is_recording(manager, client);
        zronvif_cli_stop_record(manager, client);
      }
    }
  });
  const auto every_puller_went_round = [&] {
    std::vector<long> from;
    for (auto& r : rounds) from.push_back(r.load());
    return zrtest::WaitUntil(
        [&] {
          for (int i = 0; i < kPlays; ++i)
            if (rounds[i].load() < from[i] + 2) return false;
          return true;
        },
        10000);
  };

  // Pictures pulled from every play, recordings made, and the camera ended
  // each even play (its second event), all while pulled.
  EXPECT_TRUE(zrtest::WaitUntil([&] { return pictures.load() > kPlays * 5 && recordings.load() > 0; },
                                10000));
  for (int i = 0; i < kPlays; i += 2)
    EXPECT_EQ(events_.WaitForCount(reinterpret_cast<ZRHandle>(&players[i]), 2, 10000).size(), 2u)
        << "play " << i << " did not end";
  for (int i = 0; i < kPlays; ++i) {
    auto start = Clock::now();
    ONVIF_EASY_StopPlay(sessions[i]);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "stopping play " << i;
    VideoFrameInfo v{};
    EXPECT_EQ(clientmgr_get_video_frame(manager, clients[i], &v), -3) << "a stopped client is refused";
    EXPECT_TRUE(every_puller_went_round()) << "the pullers stopped after play " << i;
  }
  run.store(false);
  for (std::thread& t : threads) t.join();
  EXPECT_GT(pictures.load(), kPlays * 5);
  EXPECT_GT(recordings.load(), 0);
  server.Stop();
  EXPECT_TRUE(zrtest::ThreadsBackTo(threads_, 5000));
}

// A call that blocks on one client (here a recording whose file is a FIFO
// nobody reads yet, so its open waits) holds that client alone: other plays
// go on pulling and decoding meanwhile.
TEST_F(ClientmgrPullRace, ACallBlockedOnOneClientDoesNotHoldTheOthers) {
  std::vector<Bytes> frames;
  ASSERT_TRUE(JpegClip(dir_, 25, &frames));
  const std::vector<std::string> chunks = JpegChunks(frames);
  zrtest::ScriptedRtspServer server(zrtest::RtspScript{
      RtspStep::Reply("DESCRIBE", RtspReply(200, "Content-Type: application/sdp\r\n", kSdp)),
      RtspStep::Reply("SETUP", RtspReply(200, "Session: 9;timeout=60\r\n"
                                              "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")),
      RtspStep::Reply("PLAY", RtspReply(200, "Session: 9\r\n")), RtspStep::Stream(chunks, 10, 0)});
  ASSERT_TRUE(server.ok());
  clientmgr* manager = clientmgr_default();
  int players[2] = {};
  play_session* sessions[2] = {};
  for (int i = 0; i < 2; ++i) {
    sessions[i] = ONVIF_EASY_StartPlayUrl(server.url().c_str(), "", "admin", "admin", 0, 0, &players[i]);
    ASSERT_NE(sessions[i], nullptr);
    zrtest::PlayEvent e{};
    ASSERT_TRUE(events_.WaitFor(reinterpret_cast<ZRHandle>(&players[i]), 10000, &e));
    ASSERT_EQ(e.status, 0);
  }
  auto* blocked = reinterpret_cast<rtsp_client*>(sessions[0]->client);
  auto* other = reinterpret_cast<rtsp_client*>(sessions[1]->client);
  const std::string fifo = dir_ + "/fifo.avi";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<pid_t> recorder_id{0};
  std::atomic<bool> returned{false};
  std::thread recorder([&] {
    recorder_id.store(zrtest::ThisThreadId());
    clientmgr_start_record(manager, blocked, 25, fifo.c_str());
    returned.store(true);
  });
  // The recording start holds its client from before the open to after it.
  ASSERT_TRUE(zrtest::WaitUntil(
      [&] {
        const pid_t id = recorder_id.load();
        return id != 0 && zrtest::ThreadBlockedSyscall(id) == SYS_openat;
      },
      10000))
      << "the recording start never waited in its open";

  // The other play is pulled on a thread of its own: were it held, the wait
  // below ends all the same and the reader set everything free.
  std::atomic<int> pictures{0};
  std::thread puller([&] {
    zrtest::WaitUntil(
        [&] {
          VideoFrameInfo v{};
          if (clientmgr_get_video_frame(manager, other, &v) == 0) pictures.fetch_add(1);
          return pictures.load() >= 3;
        },
        3000);
  });
  zrtest::WaitUntil([&] { return pictures.load() >= 3; }, 4000);
  EXPECT_EQ(pictures.load(), 3) << "the other play could not pull";
  EXPECT_FALSE(returned.load()) << "the recording start did not block: nothing was shown";

  // A reader lets the open finish; the recording then starts and is stopped.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  recorder.join();
  puller.join();
  zronvif_cli_stop_record(manager, blocked);
  if (reader >= 0) close(reader);
  for (play_session* s : sessions) ONVIF_EASY_StopPlay(s);
  server.Stop();
}

}  // namespace
