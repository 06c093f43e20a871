// Client manager registries, play URL rewriting and the log line sink,
// without any server.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/clientmgr/clientmgr.h"
#include "sdk/clientmgr/play_session.h"
#include "sdk/rtsp/codec.h"
#include "sdk/rtsp/rtsp_client.h"

namespace {

TEST(ClientmgrPlayUrl, PeerIdRewritesTheHostAndKeepsPortAndPath) {
  struct Case {
    const char* url;
    const char* peer;
    const char* expected;
    int p2p;
  } cases[] = {
      {"rtsp://10.0.0.5:8554/live", "PEER1", "rtsp://127.0.0.1:8554/live", 1},
      {"rtsp://10.0.0.5/live", "PEER1", "rtsp://127.0.0.1/live", 1},
      {"rtsp://10.0.0.5", "PEER1", "rtsp://127.0.0.1", 1},
      {"rtsp://10.0.0.5/a:b", "PEER1", "rtsp://127.0.0.1/a:b", 1},
      {"rtsp://10.0.0.5:8554/live", "", "rtsp://10.0.0.5:8554/live", 0},
      {"rtsp://10.0.0.5:8554/live", nullptr, "rtsp://10.0.0.5:8554/live", 0},
  };
  for (const Case& c : cases) {
    char out[512];
    EXPECT_EQ(play_rewrite_url(c.url, c.peer, out, sizeof out), c.p2p) << c.url;
    EXPECT_STREQ(out, c.expected) << c.url;
  }
  // A URL longer than the field is cut, never overflowing it.
  std::string long_url = "rtsp://10.0.0.5/" + std::string(600, 'x');
  char out[512];
  // The 616-character URL cannot fit in 512 bytes, so 511 characters are kept and the terminator
  // takes the last byte.
  play_rewrite_url(long_url.c_str(), "", out, sizeof out);
  EXPECT_EQ(strlen(out), sizeof out - 1);
}

// The sink below appends each line here; the test that uses it clears the vector first.
std::vector<std::string> g_lines;
void CollectLine(clientmgr*, const char* line) { g_lines.emplace_back(line); }

class ClientmgrRegistry : public ::testing::Test {
protected:
  // The sink is cleared before the shutdown so that no later test writes into g_lines.
  void TearDown() override {
    clientmgr_set_log_sink(nullptr);
    clientmgr_shutdown();
  }
};

// The codes: -2 while the manager list is not started, -1 for a manager not in the list, -4 for a
// null or empty URL, and -3 for a scheme that is not rtsp.
TEST_F(ClientmgrRegistry, CodesForMissingListManagerAndClient) {
  clientmgr_shutdown();
  clientmgr fake;
  EXPECT_EQ(clientmgr_create_rtsp(&fake, "rtsp://127.0.0.1/x", "", "u", "p", 0, 0), -2);
  EXPECT_EQ(clientmgr_is_recording(&fake, nullptr), -1);

  clientmgr_startup();
  clientmgr* m = clientmgr_create();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(clientmgr_default(), m);
  EXPECT_EQ(clientmgr_create_rtsp(&fake, "rtsp://127.0.0.1/x", "", "u", "p", 0, 0), -1);
  EXPECT_EQ(clientmgr_create_rtsp(m, nullptr, "", "u", "p", 0, 0), -4);
  EXPECT_EQ(clientmgr_create_rtsp(m, "", "", "u", "p", 0, 0), -4);
  EXPECT_EQ(clientmgr_create_rtsp(m, "http://127.0.0.1/x", "", "u", "p", 0, 0), -3);

  // No server listens here, so creation does not connect; the returned value is the client pointer
  // as an intptr_t.
  intptr_t c = clientmgr_create_rtsp(m, "rtsp://127.0.0.1:9/x", "", "u", "p", 0, 0);
  ASSERT_GT(c, 0);
  auto* client = reinterpret_cast<rtsp_client*>(c);
  EXPECT_EQ(client->conn_type, rtsp_conn_tcp);
  rtsp_client stranger_storage_is_never_used;  // a pointer the manager never made
  rtsp_client* stranger = &stranger_storage_is_never_used;
  // A pointer the manager never made, and even a small number such as -3, get the unknown-client
  // codes: -3 here, -4 from stop and -3 from destroy.
  EXPECT_EQ(clientmgr_has_audio(m, stranger), -3);
  EXPECT_EQ(clientmgr_has_audio(m, reinterpret_cast<rtsp_client*>(-3)), -3);
  EXPECT_EQ(clientmgr_stop_rtsp(m, stranger), -4);
  EXPECT_EQ(clientmgr_destroy_rtsp(m, stranger), -3);

  // Not opened: no tracks, nothing to record.
  VideoFrameInfo v{};
  AudioFrameInfo a{};
  // The client was never opened, so it has no tracks and both frame calls return -5.
  EXPECT_EQ(clientmgr_get_video_frame(m, client, &v), -5);
  EXPECT_EQ(clientmgr_get_audio_frame(m, client, &a), -5);
  EXPECT_EQ(clientmgr_has_audio(m, client), 0);
  EXPECT_EQ(clientmgr_set_audio_enabled(m, client, 1), -4);
  EXPECT_EQ(clientmgr_start_record(m, client, 25, "/tmp/never.avi"), -1);
  EXPECT_EQ(clientmgr_start_record(m, client, 25, ""), -3);
  EXPECT_EQ(clientmgr_is_recording(m, client), 0);
  EXPECT_EQ(zronvif_cli_stop_record(m, client), -1);
  EXPECT_EQ(clientmgr_talk_frame_size(m, client), -1);
  EXPECT_EQ(clientmgr_backchannel_flag(m, client), 1);

  EXPECT_EQ(clientmgr_stop_rtsp(m, client), 0);
  EXPECT_EQ(clientmgr_destroy_rtsp(m, client), 0);
  // Destroy removes the client from the registry, so the same pointer is unknown afterwards.
  EXPECT_EQ(clientmgr_has_audio(m, client), -3);  // gone from the registry

  clientmgr_free(m);
  EXPECT_EQ(clientmgr_default(), nullptr);
  // Once the manager is freed the default is null and the manager itself is unknown, so the result
  // is -1.
  EXPECT_EQ(clientmgr_has_audio(m, client), -1);
}

// Registry calls running while the manager list is shut down under them (an
// application's stop racing ZRCliUnInit): each finds the list or finds it
// gone, and none locks a list that was freed.
TEST_F(ClientmgrRegistry, CallsRacingTheShutdownFindTheListGone) {
  // The race is repeated 200 times to give many chances for the shutdown to land during a call.
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    clientmgr_startup();
    clientmgr* m = clientmgr_create();
    ASSERT_NE(m, nullptr);
    std::atomic<bool> shut{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
      callers.emplace_back([&] {
        rtsp_client* never_made = reinterpret_cast<rtsp_client*>(&shut);
        // A few calls after the shutdown too: the list is gone then.
        for (int after = 0; after < 3;) {
          const int rc = clientmgr_stop_rtsp(m, never_made);
          if (rc != -4 && rc != -2 && rc != -1) bad.fetch_add(1);
          after += shut.load() ? 1 : 0;
        }
      });
    clientmgr_shutdown();
    shut.store(true);
    for (auto& t : callers) t.join();
    EXPECT_EQ(bad.load(), 0);
    // After the shutdown a null client still gets -2, so the missing list is reported before the
    // client is looked at.
    EXPECT_EQ(clientmgr_stop_rtsp(m, nullptr), -2);
  }
}

TEST_F(ClientmgrRegistry, PeerIdGivesAP2PClientAndLogLines) {
  clientmgr_startup();
  clientmgr* m = clientmgr_create();
  g_lines.clear();
  // With no sink set this line is lost; creating the client afterwards logs two lines.
  clientmgr_log("dropped: no sink yet");
  clientmgr_set_log_sink(CollectLine);
  intptr_t c = clientmgr_create_rtsp(m, "rtsp://127.0.0.1:8554/x", "PEER-ID", "u", "p", 0, 0);
  ASSERT_GT(c, 0);
  auto* client = reinterpret_cast<rtsp_client*>(c);
  EXPECT_EQ(client->conn_type, rtsp_conn_p2p);
  EXPECT_STREQ(client->peer_id, "PEER-ID");
  EXPECT_EQ(client->manager, m);
  ASSERT_EQ(g_lines.size(), 2u);  // before and after the creation
  // A 2047-character line is delivered and a 2048-character one is dropped, so only one line is
  // added.
  clientmgr_log("%s", std::string(2047, 'x').c_str());
  clientmgr_log("%s", std::string(2048, 'x').c_str());  // too long: dropped
  EXPECT_EQ(g_lines.size(), 3u);
  EXPECT_EQ(clientmgr_destroy_rtsp(m, client), 0);
}

TEST_F(ClientmgrRegistry, SessionWithoutClientAnswersEveryCall) {
  // No manager: the client cannot be created; the session still exists.
  clientmgr_shutdown();
  int player = 0;
  // The session is returned even though the client could not be created; s->client keeps the
  // negative result.
  play_session* s = ONVIF_EASY_StartPlayUrl("rtsp://127.0.0.1/x", "", "u", "p", 0, 0, &player);
  ASSERT_NE(s, nullptr);
  EXPECT_LT(s->client, 0);
  VideoFrameInfo v{};
  AudioFrameInfo a{};
  EXPECT_EQ(ONVIF_EASY_GetVideoFrame(s, &v), -1);
  EXPECT_EQ(ONVIF_EASY_GetAudioFrame(s, &a), -1);
  // A session without a client still claims audio (1) and gives nonzero record answers, while a
  // null session answers 0 and -1.
  EXPECT_EQ(ONVIF_EASY_HasAudio(s), 1);
  EXPECT_EQ(ONVIF_EASY_GetTalkFrameSize(s), -1);
  EXPECT_EQ(ONVIF_EASY_SendTalkAudio(s, nullptr, 0), -1);
  EXPECT_NE(ONVIF_EASY_StartRecord(s, 25, "/tmp/never.avi"), 0);
  EXPECT_NE(ONVIF_EASY_IsRecording(s), 0);
  ONVIF_EASY_StopPlay(s);

  EXPECT_EQ(ONVIF_EASY_HasAudio(nullptr), 0);
  EXPECT_EQ(ONVIF_EASY_GetVideoFrame(nullptr, &v), -1);
  EXPECT_EQ(ONVIF_EASY_StartRecord(nullptr, 25, "/tmp/x.avi"), -1);
  EXPECT_EQ(ONVIF_EASY_StopRecord(nullptr), -1);
  EXPECT_EQ(ONVIF_EASY_IsRecording(nullptr), -1);
  ONVIF_EASY_StopPlay(nullptr);
}

}  // namespace
