// A camera that closes or resets the connection of a connected play: the
// application is told once (0x30000 with status -1) and the play answers as a
// failed one until it is stopped. A camera that keeps the connection open but
// sends nothing ends the same way once it has been silent for 20 s.
#include <chrono>
#include <iostream>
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
#include "tests/support/test_env.h"
#include "sdk/runtime/app_callback.h"
#include "tests/support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;
using zrtest::Bytes;
using zrtest::PlayEvent;
using zrtest::RtspReply;
using zrtest::RtspStep;

const std::string kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nt=0 0\r\n"
    "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=0\r\n";

// Twenty 20 ms PCMU packets.
std::vector<std::string> AudioChunks() {
  std::vector<std::string> chunks;
  for (int n = 0; n < 20; ++n) {
    Bytes b;
    zrtest::Interleave(b, 0, zrtest::RtpPacket(0, static_cast<uint16_t>(n), 160u * n, false, Bytes(160, 0xff)));
    chunks.emplace_back(b.begin(), b.end());
  }
  return chunks;
}

zrtest::RtspScript PlayThen(RtspStep end) {
  return {RtspStep::Reply("DESCRIBE", RtspReply(200, "Content-Type: application/sdp\r\n", kSdp)),
          RtspStep::Reply("SETUP", RtspReply(200, "Session: 77;timeout=60\r\n"
                                                  "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")),
          RtspStep::Reply("PLAY", RtspReply(200, "Session: 77\r\n")),
          RtspStep::Stream(AudioChunks(), 20, 1),
          end};
}

using ClientmgrConnEnd = zrtest::ClientmgrTest;

TEST_F(ClientmgrConnEnd, EndedConnectionIsReportedOnceAndThePlayFails) {
  struct Case {
    const char* what;
    RtspStep end;
    int quiet_ms;  // how long the play stays up after the stream's end, at least
  } cases[] = {
      {"closed", RtspStep::Close(), 0},
      {"reset", RtspStep::Vanish(), 0},
      {"open but silent", RtspStep::Hold(), 19500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zrtest::PlayEvents events;
    zr_app_callback_set(zrtest::PlayEvents::Callback, &events);
    zrtest::ScriptedRtspServer server(PlayThen(c.end));
    ASSERT_TRUE(server.ok());
    int player = 0;
    const ZRHandle handle = reinterpret_cast<ZRHandle>(&player);
    // Taken before the start: the camera's silence cannot begin earlier, even
    // when this thread sees the started play late.
    const auto playing = Clock::now();
    play_session* s = ONVIF_EASY_StartPlayUrl(server.url().c_str(), "", "admin", "admin", 0, 0, &player);
    ASSERT_NE(s, nullptr);
    std::vector<PlayEvent> got = events.WaitForCount(handle, 1, 10000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, CB_RES_STARTPLAY);
    EXPECT_EQ(got[0].status, 0);
    if (c.quiet_ms > 0) {
      // Frames may be seconds apart: a short silence is no failed play.
      got = events.WaitForCount(handle, 2, 2000);
      EXPECT_EQ(got.size(), 1u) << "a camera silent for a moment is not a failed play";
      AudioFrameInfo a{};
      EXPECT_NE(ONVIF_EASY_GetAudioFrame(s, &a), -1) << "still connected";
    }
    // The stream lasts 400 ms; then the camera ends the connection, or keeps
    // it without sending for 20 s.
    got = events.WaitForCount(handle, 2, c.quiet_ms + 10000);
    const auto up_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - playing).count();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].event, CB_RES_STARTPLAY);
    EXPECT_EQ(got[1].status, -1);
    EXPECT_GE(up_ms, c.quiet_ms);
    std::cout << c.what << ": the ended play was reported " << up_ms << " ms after it began\n";
    AudioFrameInfo a{};
    EXPECT_EQ(ONVIF_EASY_GetAudioFrame(s, &a), -1) << "pulls answer as for a failed play";
    EXPECT_EQ(ONVIF_EASY_StartRecord(s, 25, "/tmp/never_recorded.avi"), -1);
    EXPECT_EQ(ONVIF_EASY_GetTalkFrameSize(s), -1);
    // Told once: nothing more until the stop, and the stop itself is silent.
    // The play is told of on its connect thread, which the stop joins: what
    // came by then is all there is.
    ONVIF_EASY_StopPlay(s);
    EXPECT_EQ(events.WaitForCount(handle, 3, 0).size(), 2u);
    server.Stop();
    zr_app_callback_set(nullptr, nullptr);
    EXPECT_TRUE(ThreadsBack());
  }
}

// The application stops the play from inside the callback that tells it the
// connection ended (on the play's own connect thread): no deadlock, nothing left.
TEST_F(ClientmgrConnEnd, StopFromTheEndedCallback) {
  zrtest::PlayEvents events;
  std::atomic<play_session*> session{nullptr};
  std::atomic<int> stops{0};
  events.OnEvent([&](ZRHandle) {
    // The second event is the end of the connection.
    if (events.count() == 1 && session.load()) {
      ONVIF_EASY_StopPlay(session.exchange(nullptr));
      stops.fetch_add(1);
    }
  });
  zr_app_callback_set(zrtest::PlayEvents::Callback, &events);
  // The camera answers once the test holds the session (bounded): the stream
  // is short, and its end could otherwise come before the session is stored.
  zrtest::RtspScript script = PlayThen(RtspStep::Vanish());
  script[0] = RtspStep::ReplyWith("DESCRIBE", [&session](const zrtest::RtspRequest&) {
    zrtest::WaitUntil([&session] { return session.load() != nullptr; }, 5000);
    return RtspReply(200, "Content-Type: application/sdp\r\n", kSdp);
  });
  zrtest::ScriptedRtspServer server(script);
  ASSERT_TRUE(server.ok());
  int player = 0;
  play_session* s = ONVIF_EASY_StartPlayUrl(server.url().c_str(), "", "admin", "admin", 0, 0, &player);
  ASSERT_NE(s, nullptr);
  session.store(s);
  auto got = events.WaitForCount(reinterpret_cast<ZRHandle>(&player), 2, 10000);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].status, -1);
  EXPECT_EQ(stops.load(), 1);
  server.Stop();
  zr_app_callback_set(nullptr, nullptr);
  EXPECT_TRUE(ThreadsBack());
}

}  // namespace
