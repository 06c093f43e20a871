// Play sessions that fail or are stopped early: the 0x30000 result, pulls
// before a connection, stop while connecting, stop from the callback itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/clientmgr/clientmgr.h"
#include "sdk/clientmgr/play_session.h"
#include "sdk/net/netchan_p2p.h"
#include "sdk/rtsp/codec.h"
#include "tests/integration/clientmgr_events.h"
#include "tests/support/scripted_rtsp_server.h"
#include "tests/support/test_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using zrtest::PlayEvent;

// A loopback port nobody listens on.
int ClosedPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

struct FakePlayer {
  std::atomic<play_session*> session{nullptr};
};

ZRHandle HandleOf(FakePlayer* p) { return reinterpret_cast<ZRHandle>(p); }

class ClientmgrStop : public zrtest::ClientmgrTest {
protected:
  play_session* Start(FakePlayer* player, const std::string& url, const char* peer = "") {
    play_session* s = ONVIF_EASY_StartPlayUrl(url.c_str(), peer, "admin", "admin", 0, 0, player);
    player->session.store(s);
    return s;
  }
};

TEST_F(ClientmgrStop, UnreachableCameraReportsFailure) {
  struct Case {
    const char* what;
    const char* peer;
  } cases[] = {{"closed port", ""}, {"peer id without a P2P service", "PEER-1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A peer id is a first use of P2P: the service starts then (with no NAT
    // server set, not before) and its threads live until shut-down.
    if (c.peer[0]) {
      netchan_p2p_use();
      threads_ = zrtest::ProcessThreadCount();
    }
    FakePlayer player;
    play_session* s = Start(&player, "rtsp://127.0.0.1:" + std::to_string(ClosedPort()) + "/live", c.peer);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->p2p, c.peer[0] ? 1 : 0);
    PlayEvent e{};
    ASSERT_TRUE(events_.WaitFor(HandleOf(&player), 10000, &e));
    EXPECT_EQ(e.event, CB_RES_STARTPLAY);
    EXPECT_EQ(e.status, -1);
    VideoFrameInfo v{};
    AudioFrameInfo a{};
    EXPECT_EQ(ONVIF_EASY_GetVideoFrame(s, &v), -1);
    EXPECT_EQ(ONVIF_EASY_GetAudioFrame(s, &a), -1);
    EXPECT_EQ(ONVIF_EASY_HasAudio(s), 1);
    EXPECT_EQ(ONVIF_EASY_GetTalkFrameSize(s), -1);
    ONVIF_EASY_StopPlay(s);
    EXPECT_TRUE(ThreadsBack());
  }
}

// A play whose client cannot be made (no URL, not an RTSP URL, credentials in
// the URL) still gets its one result: -1, from the library's own thread.
TEST_F(ClientmgrStop, BadUrlsReportFailureOnce) {
  const char* const urls[] = {nullptr,
                              "",
                              "garbage",
                              "http://127.0.0.1/live",
                              "rtsps://127.0.0.1/live",
                              "rtsp://user:pass@127.0.0.1/live"};
  const auto caller = std::this_thread::get_id();
  std::atomic<int> on_caller{0};
  events_.OnEvent([&](ZRHandle) { on_caller.fetch_add(std::this_thread::get_id() == caller); });
  // Kept to the end: a handle is the player's address, each must stay unique.
  std::vector<std::unique_ptr<FakePlayer>> players;
  for (const char* url : urls) {
    SCOPED_TRACE(url ? url : "(null)");
    players.push_back(std::make_unique<FakePlayer>());
    FakePlayer* player = players.back().get();
    play_session* s = ONVIF_EASY_StartPlayUrl(url, "", "admin", "admin", 0, 0, player);
    ASSERT_NE(s, nullptr);
    EXPECT_LT(s->client, 0);
    PlayEvent e{};
    ASSERT_TRUE(events_.WaitFor(HandleOf(player), 5000, &e)) << "no result";
    EXPECT_EQ(e.event, CB_RES_STARTPLAY);
    EXPECT_EQ(e.status, -1);
    ONVIF_EASY_StopPlay(s);
    // The connect thread has ended: whatever it reported has arrived.
    EXPECT_EQ(events_.WaitForCount(HandleOf(player), 1, 0).size(), 1u);
  }
  events_.OnEvent(nullptr);
  EXPECT_EQ(on_caller.load(), 0) << "reported from inside the call";
  EXPECT_TRUE(ThreadsBack());
}

TEST_F(ClientmgrStop, StopWhileTheCameraHoldsTheReply) {
  zrtest::ScriptedRtspServer server({zrtest::RtspStep::Hold()});
  ASSERT_TRUE(server.ok());
  FakePlayer player;
  play_session* s = Start(&player, server.url());
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(server.WaitForMethod("DESCRIBE", 5000));
  VideoFrameInfo v{};
  EXPECT_EQ(ONVIF_EASY_GetVideoFrame(s, &v), -1);  // still opening
  EXPECT_EQ(ONVIF_EASY_HasAudio(s), 1);
  auto start = Clock::now();
  ONVIF_EASY_StopPlay(s);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  // A play stopped while it opened is not reported.
  EXPECT_FALSE(events_.WaitFor(HandleOf(&player), 200, nullptr));
  server.Stop();
  EXPECT_TRUE(ThreadsBack());
}

TEST_F(ClientmgrStop, StopFromTheResultCallback) {
  FakePlayer player;
  std::atomic<int> stopped_in_callback{0};
  events_.OnEvent([&](ZRHandle handle) {
    auto* p = reinterpret_cast<FakePlayer*>(handle);
    auto end = Clock::now() + std::chrono::seconds(5);
    while (!p->session.load() && Clock::now() < end) std::this_thread::yield();
    ONVIF_EASY_StopPlay(p->session.load());  // on the connect thread itself
    stopped_in_callback.store(1);
  });
  play_session* s = Start(&player, "rtsp://127.0.0.1:" + std::to_string(ClosedPort()) + "/live");
  ASSERT_NE(s, nullptr);
  PlayEvent e{};
  ASSERT_TRUE(events_.WaitFor(HandleOf(&player), 10000, &e));
  EXPECT_EQ(e.status, -1);
  EXPECT_EQ(stopped_in_callback.load(), 1);
  // The connect thread freed the session as it ended.
  EXPECT_TRUE(ThreadsBack());
  events_.OnEvent(nullptr);
}

TEST_F(ClientmgrStop, StopRightAfterStartRacesTheConnectThread) {
  zrtest::ScriptedRtspServer server({zrtest::RtspStep::Hold()});
  ASSERT_TRUE(server.ok());
  for (int i = 0; i < 20; ++i) {
    FakePlayer player;
    play_session* s = Start(&player, server.url());
    ASSERT_NE(s, nullptr);
    // Deliberately varied: the stops fall at different moments of the start.
    if (i % 2) std::this_thread::sleep_for(std::chrono::milliseconds(i));
    auto start = Clock::now();
    ONVIF_EASY_StopPlay(s);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  }
  server.Stop();
  EXPECT_TRUE(ThreadsBack());
}

}  // namespace
