// The play exports over a stand-in player: the bookkeeping from start to stop,
// concurrent starts, forwarding, and a callback that stops its own play.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "include/ZROnvif.h"
#include "media/player/player_factory.h"
#include "media/render/video_render_base.h"
#include "platform/win32/com.h"
#include "sdk/client/client.h"
#include "sdk/client/library.h"
#include "sdk/clientmgr/play_session.h"
#include "sdk/dispatch/client_callback.h"
#include "sdk/rtsp/codec.h"
#include "sdk/runtime/library_life.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

namespace {

std::atomic<int> live_players{0};
std::atomic<bool> refuse_players{false};
std::atomic<bool> make_renderers{true};

// A renderer that opens on anything and draws nothing.
class NullRender : public CCliVideoRenderBase {
public:
  explicit NullRender(CCliPlayerBase* player) : CCliVideoRenderBase(player) {}
  int Open(intptr_t, int w, int h, int type, int o1, int o2) override {
    SetOpened(w, h, type, o1, o2);
    return 0;
  }
  int Close() override {
    SetClosed();
    return 0;
  }
  int Render(intptr_t, const RenderPicture*, intptr_t) override { return 0; }
  int Redraw() override { return 0; }
};

// The real play sessions (never connected here: nothing listens at their
// address), each of which hands its player one picture, so that the player
// opens a renderer.
std::mutex sessions_lock;
std::set<play_session*> served;
uint8_t plane[16 * 16];

PlayerCalls TestCalls() {
  PlayerCalls c = DefaultPlayerCalls();
  c.stop_play = [](play_session* s) {
    {
      std::lock_guard<std::mutex> hold(sessions_lock);
      served.erase(s);
    }
    ONVIF_EASY_StopPlay(s);
  };
  c.get_video_frame = [](play_session* s, VideoFrameInfo* out) {
    std::lock_guard<std::mutex> hold(sessions_lock);
    if (!served.insert(s).second) return -4;
    *out = VideoFrameInfo{};
    out->width = out->height = 16;
    out->y = out->u = out->v = plane;
    out->y_stride = 16;
    return 0;
  };
  c.has_audio = [](play_session*) { return 0; };
  c.create_video_render = [](CCliPlayerBase* p, int) -> CCliVideoRenderBase* {
    return make_renderers.load() ? new NullRender(p) : nullptr;
  };
  return c;
}

std::atomic<int> pause_after_start_ms{0};

class FakePlayer : public CCliPlayerStand {
public:
  FakePlayer() : CCliPlayerStand(TestCalls()) { live_players.fetch_add(1); }
  ~FakePlayer() override { live_players.fetch_sub(1); }
  // The last step of a start, its threads running: a pause here stands for
  // the starting thread not being scheduled before ZRCliStartPlayUrl returns.
  void OnStarted() override {
    if (const int ms = pause_after_start_ms.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

}  // namespace

// The test's players stand in for the library's factory.
CCliPlayerStand* CreatePlayer(const char*) {
  return refuse_players.load() ? nullptr : new FakePlayer();
}
int ReleasePlayer(CCliPlayerBase* player) {
  if (!player) return -1;
  delete player;
  return 0;
}

namespace {

bool WaitUntil(const std::function<bool()>& done, int ms = 5000) { return zrtest::WaitUntil(done, ms); }

struct EventLog {
  std::mutex m;
  std::vector<std::pair<ZRHandle, int>> events;
  static void Callback(void* user, ZRHandle h, int ev, int, int, const void*, int) {
    auto* self = static_cast<EventLog*>(user);
    std::lock_guard<std::mutex> lock(self->m);
    self->events.emplace_back(h, ev);
  }
  size_t Count(int event) {
    std::lock_guard<std::mutex> lock(m);
    size_t n = 0;
    for (auto& e : events) n += e.second == event;
    return n;
  }
};

// Plays start only while the library runs.
class PlayExports : public ::testing::Test {
protected:
  void SetUp() override {
    ZRCliInit();
    ASSERT_TRUE(LibraryRunning());
  }
  void TearDown() override { ZRCliUnInit(); }
};

TEST_F(PlayExports, StartForwardStopAndStopAgain) {
  // As when another play runs, the event queue outlives this play.
  CClientCallback* queue = CSingleton<CClientCallback>::GetInstance();
  ASSERT_NE(queue, nullptr);
  EventLog log;
  ZRCliSetCallback(&EventLog::Callback, &log);
  ZRHandle play = ZRCliStartPlayUrl("rtsp://127.0.0.1/a", "", "u", "p", 0);
  ASSERT_NE(play, 0);
  // No audio render yet: the values are kept for it, the getters answer 0.
  EXPECT_EQ(ZRCPlayerSetVolume(play, 60), 0);
  EXPECT_EQ(ZRCPlayerGetVolume(play), 0);
  EXPECT_EQ(ZRCPlayerSetAudioState(play, 2), 0);  // anything but 1 is off
  EXPECT_EQ(ZRCPlayerGetAudioState(play), 0);
  EXPECT_EQ(ZRCPlayerSetAudioState(play, 1), 0);
  EXPECT_EQ(ZRCPlayerGetAudioState(play), 0);
  EXPECT_EQ(ZRCStartAudio(play), -1) << "not connected: no talk frame size";
  EXPECT_EQ(ZRCliCapturePic(play, "/tmp/x.jpg"), 0) << "0 whatever the player answers";
  // Once the player has made its session (it never connects: nothing listens
  // at its address) the session is known and not recording; recording cannot
  // start. (Before that the answer is 0: the player's stream thread makes it.)
  EXPECT_TRUE(WaitUntil([&] { return ZRCIsRecording(play) == 1; }));
  EXPECT_EQ(ZRCStartRecord(play, "/tmp/x.avi"), 0);
  EXPECT_LT(ZRCStopRecord(play), 0);
  // The player's first picture opened a renderer.
  EXPECT_TRUE(WaitUntil([&] { return log.Count(0x12010) == 1; }));
  EXPECT_EQ(ZRCliPlayerSetOsd(play, "osd", 0, 1, 1), 0);

  ZRCliStopPlay(play);
  EXPECT_EQ(live_players.load(), 0);
  ZRCliStopPlay(play);  // a second stop does nothing
  EXPECT_EQ(ZRCPlayerGetVolume(play), -1);
  EXPECT_TRUE(WaitUntil([&] { return log.Count(0x12100) == 1; }));
  ZRCliSetCallback(nullptr, nullptr);
  CSingleton<CClientCallback>::ReleaseInstance();
}

TEST_F(PlayExports, AFailedPlayerLeavesNothingBehind) {
  const int threads_before = zrtest::ProcessThreadCount();
  refuse_players.store(true);
  EXPECT_EQ(ZRCliStartPlayUrl("rtsp://127.0.0.1/a", "", "", "", 0), 0);
  refuse_players.store(false);
  EXPECT_TRUE(WaitUntil([&] { return zrtest::ProcessThreadCount() <= threads_before; }));
}

TEST_F(PlayExports, PlaysStartedFromManyThreadsGetDistinctHandles) {
  make_renderers.store(false);  // a renderer holds a reference to the queue too
  std::mutex m;
  std::set<ZRHandle> handles;
  std::vector<std::thread> starters;
  for (int i = 0; i < 8; ++i) {
    starters.emplace_back([&] {
      ZRHandle h = ZRCliStartPlayUrl("rtsp://127.0.0.1/a", "", "", "", 0);
      std::lock_guard<std::mutex> lock(m);
      handles.insert(h);
    });
  }
  for (auto& t : starters) t.join();
  EXPECT_EQ(handles.size(), 8u);
  EXPECT_EQ(handles.count(0), 0u);
  EXPECT_EQ(CSingleton<CClientCallback>::ReferenceCount(), 16) << "8 clients + 8 players share one queue";
  for (ZRHandle h : handles) ZRCliStopPlay(h);
  EXPECT_EQ(live_players.load(), 0);
  // Each stop's event holds its player's reference until it is delivered.
  EXPECT_TRUE(WaitUntil([] { return CSingleton<CClientCallback>::ReferenceCount() == 0; }));
  make_renderers.store(true);
}

// The application stops the play from inside its own callback: the last
// reference to the queue is released on the dispatch thread.
TEST_F(PlayExports, CallbackThatStopsItsOwnPlayDoesNotDeadlock) {
  std::atomic<int> stopped{0};
  auto stopper = [](void* user, ZRHandle h, int ev, int, int, const void*, int) {
    if (ev == 0x12010) {
      ZRCliStopPlay(h);
      static_cast<std::atomic<int>*>(user)->fetch_add(1);
    }
  };
  ZRCliSetCallback(stopper, &stopped);
  // Counted once the callback is set: the client manager's event thread
  // starts then and lives as long as the library.
  const int threads_before = zrtest::ProcessThreadCount();
  ZRHandle play = ZRCliStartPlayUrl("rtsp://127.0.0.1/a", "", "", "", 0);
  ASSERT_NE(play, 0);
  ASSERT_TRUE(WaitUntil([&] { return stopped.load() == 1; })) << "deadlocked";
  EXPECT_EQ(live_players.load(), 0);
  EXPECT_EQ(ZRCPlayerGetVolume(play), -1);
  EXPECT_TRUE(WaitUntil([&] { return zrtest::ProcessThreadCount() <= threads_before; }))
      << "threads left behind";
  ZRCliSetCallback(nullptr, nullptr);
}

// The application stores the handle as ZRCliStartPlayUrl returns and its
// callback reads it back. The play's result (its camera refuses at once) is
// due while the start is held up just before it returns (the pause is the
// condition under test): it must wait for the return.
std::atomic<ZRHandle> stored_play{0};
std::atomic<int> results{0};
std::atomic<int> results_before_return{0};

void ReadsStoredPlay(void*, ZRHandle handle, int event, int, int, const void*, int) {
  if (event != CB_RES_STARTPLAY) return;
  // A store the caller makes right after the return has its moment to land.
  if (!WaitUntil([&] { return stored_play.load() == handle; }, 100))
    results_before_return.fetch_add(1);
  results.fetch_add(1);
}

TEST_F(PlayExports, ThePlayResultComesAfterTheHandleIsReturned) {
  make_renderers.store(false);
  ZRCliSetCallback(&ReadsStoredPlay, nullptr);
  pause_after_start_ms.store(700);
  stored_play.store(ZRCliStartPlayUrl("rtsp://127.0.0.1/a", "", "", "", 0));
  pause_after_start_ms.store(0);
  ASSERT_NE(stored_play.load(), 0);
  ASSERT_TRUE(WaitUntil([] { return results.load() > 0; })) << "no CB_RES_STARTPLAY";
  EXPECT_EQ(results_before_return.load(), 0) << "the result came before ZRCliStartPlayUrl returned";
  ZRCliStopPlay(stored_play.load());
  ZRCliSetCallback(nullptr, nullptr);
  make_renderers.store(true);
}

// The render-type probe of a starting play runs before the play-map lock is
// taken: another play's exports go on while it runs.
std::atomic<bool> probe_running{false};
std::atomic<bool> probe_release{false};

int SlowProbe(intptr_t) {
  probe_running.store(true);
  WaitUntil([] { return probe_release.load(); }, 5000);
  probe_running.store(false);
  return -1;
}

TEST_F(PlayExports, RenderTypeProbeDoesNotHoldOtherPlays) {
  make_renderers.store(false);
  ZRHandle first = ZRCliStartPlayUrl("rtsp://127.0.0.1/a", "", "", "", 0);
  ASSERT_NE(first, 0);
  SetRenderTypeProbe(SlowProbe);
  probe_release.store(false);
  ZRHandle second = 0;
  std::thread starter([&] { second = ZRCliStartPlayUrl("rtsp://127.0.0.1/b", "", "", "", 0); });
  ASSERT_TRUE(WaitUntil([] { return probe_running.load(); }));
  // These take the play-map lock; they must not wait for the probe.
  EXPECT_EQ(ZRCPlayerSetVolume(first, 30), 0);
  EXPECT_NE(ZRCPlayerGetVolume(first), ZR_ERR_UNKNOWN_HANDLE);
  ZRCliStopPlay(first);
  EXPECT_TRUE(probe_running.load()) << "the exports waited for the probe";
  probe_release.store(true);
  starter.join();
  SetRenderTypeProbe(nullptr);
  ASSERT_NE(second, 0);
  ZRCliStopPlay(second);
  EXPECT_EQ(live_players.load(), 0);
  make_renderers.store(true);
}

TEST(Lifecycle, InitStaysOffWhenComCannotStart) {
  zrwin::test::FailNextCoInitialize();
  ZRCliInit();
  EXPECT_FALSE(LibraryRunning());
  ZRCliInit();
  EXPECT_TRUE(LibraryRunning());
  ZRCliUnInit();
  EXPECT_FALSE(LibraryRunning());
}

}  // namespace
