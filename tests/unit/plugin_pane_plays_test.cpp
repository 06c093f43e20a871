// Live plays in the panes, the record playback, the record queries and the
// alarms, with a recording table in place of the P2P library and the
// plug-in in the stand-in browser.
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>

#include "platform/gdi/draw.h"
#include "plugin/controller/p2p_api.h"
#include "tests/support/test_env.h"
#include "tests/unit/plugin_pane_fixture.h"

namespace {
using Lines = std::vector<std::string>;

std::mutex g_mu;
Lines g_calls;
std::atomic<int> g_login_answer{0};
std::atomic<int> g_start_answer{0};
std::atomic<int> g_audio_answer{0};
// Runs inside StartPlay when set (before the threads start, cleared after they ended).
std::function<void()> g_start_gate;

void Note(const std::string& s) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_calls.push_back(s);
}

class PluginPanePlays : public panes_test::PluginPanes {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_login_answer = 0;
    g_start_answer = 0;
    g_audio_answer = 0;
    g_start_gate = nullptr;
    api_ = npzr::LinkedP2PApi();
    api_.Init = [](const char*, int, const char*) { return 0; };
    api_.Cleanup = [] { return 0; };
    api_.Create = [] { return 7; };
    api_.Release = [](int) { return 0; };
    api_.Stop = [](int) { return 0; };
    api_.SetCallback = [](int, P2PTandu_EventCallback, void*) { return 0; };
    api_.Decode = [](const char*, char* out, const char*) {
      out[0] = 0;
      return 0;
    };
    api_.CloudLogout = [](int) { return 0; };
    api_.StopSearch = [](int) { return 0; };
    api_.StopDevice = [](int, const char*) { return 0; };
    api_.CloseConnection = [](int, int) { return 0; };
    api_.Disconnect = [](int, int) { return 0; };
    api_.SetDevList = [](int, int, const char*) { return 0; };
    api_.SetCamList = [](int, const char*) { return 0; };
    api_.GetLocalPort = [](int, int id) { return 5000 + id; };
    api_.LoginDevice = [](int, const char* key, int, const char*, const char*) {
      Note("Login " + std::string(key));
      return g_login_answer.load();
    };
    api_.LogoutDevice = [](int, const char* key) { Note("Logout " + std::string(key)); return 0; };
    api_.StartPlay = [](int, intptr_t, const char* key, int channel, int stream) {
      Note("StartPlay " + std::string(key) + " " + std::to_string(channel) + " " +
           std::to_string(stream));
      if (g_start_gate) g_start_gate();
      return g_start_answer.load();
    };
    api_.StopPlay = [](int, const char* key, int channel) {
      Note("StopPlay " + std::string(key) + " " + std::to_string(channel));
      return 0;
    };
    api_.AudioOff = [](int, const char*, int) { return 0; };
    api_.AudioOn = [](int, const char* key, int channel) {
      Note("AudioOn " + std::string(key) + " " + std::to_string(channel));
      return g_audio_answer.load();
    };
    // As the library answers while the audio is on: plays unless the device failed.
    api_.GetAudioState = [](int, const char*, int) { return g_audio_answer == 0 ? 1 : 0; };
    api_.StartPlayback = [](int, intptr_t, const char* key, int, const char* time) {
      Note("StartPlayback " + std::string(key) + " " + time);
      return 3;
    };
    api_.StopPlayback = [](int id) { Note("StopPlayback " + std::to_string(id)); return 0; };
    api_.ControlPlayback = [](int id, int v) {
      Note("ControlPlayback " + std::to_string(id) + " " + std::to_string(v));
      return v >= 1 && v <= 5 ? 0 : -1;
    };
    api_.SetVolume = [](int, const char*, int, int volume) {
      return volume >= 0 && volume <= 100 ? 0 : -1;
    };
    api_.QueryRecord = [](int, const char* key, int ch, const char* s, const char* e) {
      Note("QueryRecord " + std::string(key) + " " + std::to_string(ch) + " " + s + " " + e);
      return -7;
    };
    api_.QueryRecordStatus = [](int, const char* key, int, const char* t) {
      Note("QueryRecordStatus " + std::string(key) + " " + t);
      return 0;
    };
    api_.StartListenAlarm = [](int, const char* key, int ch) {
      Note("StartListenAlarm " + std::string(key) + " " + std::to_string(ch));
      return 0;
    };
    npzr::SetP2PApi(&api_);
    PluginPanes::SetUp();
    ctrl().CliInit(u"", u"", u"", u"", 0, u"");
    // Device K is known and its login connection is up; cam1 and cam2 are
    // its channels 0 and 1; lost has no device.
    auto d = ctrl().devices().Slot("K", [] { return std::make_shared<npzr::DevInfoP2P>(); });
    npzr::StoreText(d->key, "K");
    d->state = npzr::kDevKnown;
    d->login.id = 11;
    d->login.state = 1;
    npzr::ApplyCamList(R"({"cams":[{"id":"cam1","devid":"K","chlid":0},)"
                       R"({"id":"cam2","devid":"K","chlid":1},{"id":"lost","devid":"X"}]})",
                       ctrl().cameras());
  }
  void TearDown() override {
    ctrl().CliUnInit();
    g_start_gate = nullptr;
    PluginPanes::TearDown();
    npzr::SetP2PApi(nullptr);
  }
  Lines Calls() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_calls;
  }
  npzr::DevInfoP2P& Dev() { return *ctrl().devices().Find("K"); }
  // Every page event with `code` as "c d text", once `count` of them arrived.
  Lines Events(int code, size_t count) {
    // Worker records reach the page on the delivery timer, which runs on the
    // fake clock: it is moved on while the threads work in real time.
    zrtest::WaitUntil(
        [&] {
          Advance(10);
          return PageEvents(code).size() >= count;
        },
        3000);
    Advance(10);
    Lines out;
    for (const nphost::PageCall& call : host_.calls())
      if (call.function == "CliCallBackMsg" && call.args[2].i == code)
        out.push_back(std::to_string(call.args[3].i) + " " + std::to_string(call.args[4].i) +
                      " " + call.args[5].s + " " + std::to_string(call.args[6].i));
    return out;
  }
  bool Idle(const char* cam) {
    auto t = ctrl().cameras().Find(cam);
    return PumpReal([&] { return !t->play.run && !t->rq.run && !t->rs.run && !t->alarm.run; });
  }
  npzr::P2PApi api_;
};

TEST_F(PluginPanePlays, PlayInPaneZeroAndStopIt) {
  ctrl().CliStartPlayTN(u"cam2", 1, 0);
  EXPECT_EQ(Events(npzr::kEvPlayStarted, 1), Lines{"0 0 cam2 240"});
  ASSERT_TRUE(Idle("cam2"));
  EXPECT_EQ(ctrl().pane(0).play_id, 1);
  EXPECT_EQ(ctrl().pane(0).Key(), "K");
  EXPECT_EQ(Dev().login_count, 1);
  EXPECT_EQ(Calls(), (Lines{"Login K", "StartPlay K 1 1"}));
  // A pane that plays takes no second play.
  ctrl().CliStartPlayTN(u"cam1", 0, 0);
  EXPECT_FALSE(ctrl().cameras().Find("cam1")->play.thread.joinable());
  g_calls.clear();
  ctrl().CliStopPlayTN(0);
  EXPECT_EQ(Calls(), (Lines{"StopPlay K 1", "Logout K"}));
  EXPECT_EQ(Dev().login_count, 0);
  EXPECT_EQ(ctrl().pane(0).play_id, 0);
  EXPECT_EQ(ctrl().pane(0).Key(), "");
  // Stopping an idle pane calls nothing.
  g_calls.clear();
  ctrl().CliStopPlayTN(0);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(PluginPanePlays, StartsThatDoNotPlay) {
  struct Case {
    const char* what;
    const char16_t* cam;
    int stream, pane, login;
    Lines events_30000, events_12101, calls;
    int state_after;
  };
  const std::vector<Case> cases = {
      {"stream above 8", u"cam1", 9, 0, 0, {"0 -1 cam1 240"}, {}, {}, npzr::kDevKnown},
      {"a pane the grid does not have", u"cam1", 0, 16, 0, {"16 -1 cam1 240"}, {}, {},
       npzr::kDevKnown},
      {"a pane beyond the page's bound", u"cam1", 0, 64, 0, {"64 -1 cam1 240"}, {}, {},
       npzr::kDevKnown},
      {"a camera without a device", u"lost", 0, 2, 0, {}, {"2 -1 lost 240"}, {},
       npzr::kDevKnown},
      {"a login that fails", u"cam1", 0, 3, -7, {}, {"3 -7 cam1 240"}, {"Login K"},
       npzr::kDevKnown},
      {"a refused login", u"cam1", 0, 4, 1, {}, {"4 -11 cam1 240"}, {"Login K"},
       npzr::kDevRefused},
      // The login a failed start made is given back at once.
      {"a play the library refuses", u"cam1", 0, 5, 0, {"5 -2 cam1 240"}, {},
       {"Login K", "StartPlay K 0 0", "Logout K"}, npzr::kDevKnown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_.ClearCalls();
    g_calls.clear();
    Dev().state = npzr::kDevKnown;
    g_login_answer = c.login;
    g_start_answer = -2;
    ctrl().CliStartPlayTN(c.cam, c.stream, c.pane);
    ASSERT_TRUE(Idle("cam1"));
    ASSERT_TRUE(Idle("lost"));
    EXPECT_EQ(Events(npzr::kEvPlayStarted, c.events_30000.size()), c.events_30000);
    EXPECT_EQ(Events(npzr::kEvPlayLoginFailed, c.events_12101.size()), c.events_12101);
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_EQ(Dev().state, c.state_after);
    EXPECT_EQ(Dev().login_count, 0);
    for (int i = 0; i < npzr::kLivePanes; ++i) EXPECT_EQ(ctrl().pane(i).play_id, 0) << i;
  }
}

TEST_F(PluginPanePlays, TwoPlaysAimedAtOnePaneOnlyOnePlays) {
  // The play that reached the library holds its start until the other play's
  // thread ended: that one found the pane still starting.
  auto cam1 = ctrl().cameras().Find("cam1");
  auto cam2 = ctrl().cameras().Find("cam2");
  auto both_started = std::make_shared<std::atomic<bool>>(false);
  g_start_gate = [cam1, cam2, both_started] {
    zrtest::WaitUntil([&] { return *both_started && (!cam1->play.run || !cam2->play.run); }, 5000);
  };
  ctrl().CliStartPlayTN(u"cam1", 0, 1);
  ctrl().CliStartPlayTN(u"cam2", 0, 1);  // the pane is not playing yet: accepted
  *both_started = true;
  Lines events = Events(npzr::kEvPlayStarted, 2);
  std::sort(events.begin(), events.end());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].substr(0, 4), "1 -1");
  EXPECT_EQ(events[1].substr(0, 4), "1 0 ");
  EXPECT_EQ(ctrl().pane(1).play_id, 1);
  const Lines calls = Calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& s) { return s.rfind("StartPlay", 0) == 0; }),
            1);
}

TEST_F(PluginPanePlays, TheCloseButtonStopsThePanesPlay) {
  ctrl().CliStartPlayTN(u"cam1", 0, 0);
  Events(npzr::kEvPlayStarted, 1);
  ASSERT_TRUE(Idle("cam1"));
  g_calls.clear();
  ctrl().OnPaneNotify(0, npzr::kPaneActionClose);
  EXPECT_EQ(Calls(), (Lines{"StopPlay K 0", "Logout K"}));
  EXPECT_EQ(Events(npzr::kEvPaneClosed, 1), Lines{"0 0 cam1 240"});
  EXPECT_EQ(ctrl().pane(0).play_id, 0);
}

// The library tells of a live play whose stream ended on its own: its pane
// is stopped as by its close button and shows its background again instead
// of the last picture, and the page hears 0x12100 with the library's status.
TEST_F(PluginPanePlays, APlayThatEndsOnItsOwnClearsItsPane) {
  ctrl().CliStartPlayTN(u"cam2", 0, 0);
  ASSERT_EQ(Events(npzr::kEvPlayStarted, 1), Lines{"0 0 cam2 240"});
  ASSERT_TRUE(Idle("cam2"));
  // The play's last picture, drawn as the library draws: red over the pane.
  const HWND video = grid().GetPaneVideoHwnd(0);
  RECT rc{};
  GetClientRect(video, &rc);
  HDC dc = GetDC(video);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(dc, &rc, red);
  DeleteObject(red);
  ReleaseDC(video, dc);
  const RECT r = PaneRect(0);
  const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
  ASSERT_EQ(At(x, y), RGB(255, 0, 0)) << "the play's picture";
  ASSERT_EQ(ctrl().CliGetFirstIdelPicIndex(), 1);
  g_calls.clear();
  // Another channel's end, and one of a camera no pane plays, change nothing.
  npzr::P2PEventCallback(nullptr, 7, P2PTANDU_EV_PLAY_ENDED, 0, -2, "K", 1);
  npzr::P2PEventCallback(nullptr, 7, P2PTANDU_EV_PLAY_ENDED, 1, -2, "OTHER", 5);
  npzr::P2PEventCallback(nullptr, 7, P2PTANDU_EV_PLAY_ENDED, 1, -2, "K", 1);
  EXPECT_EQ(Events(npzr::kEvPaneClosed, 1), Lines{"0 -2 cam2 240"});
  EXPECT_EQ(Calls(), (Lines{"StopPlay K 1", "Logout K"}));
  EXPECT_EQ(ctrl().pane(0).play_id, 0);
  EXPECT_EQ(Dev().login_count, 0);
  EXPECT_EQ(ctrl().CliGetFirstIdelPicIndex(), 0) << "pane 0 is free again";
  EXPECT_TRUE(PumpReal([&] { return At(x, y) == panes_test::kBackground; }))
      << "the last picture stayed: " << std::hex << At(x, y);
  // A second report of the same end finds no play.
  g_calls.clear();
  npzr::P2PEventCallback(nullptr, 7, P2PTANDU_EV_PLAY_ENDED, 1, -2, "K", 1);
  Advance(20);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(PageEvents(npzr::kEvPaneClosed).size(), 1u);
}

// The audio state follows the play's sound device: a device that could not be
// opened, at once or only after the audio was turned on, leaves it off, and
// the page gets the library's answer. Reading the state turns nothing on.
TEST_F(PluginPanePlays, AudioFollowsTheSoundDevice) {
  host_.ClearCalls();
  ctrl().CliStartPlayTN(u"cam1", 0, 0);
  ASSERT_EQ(Events(npzr::kEvPlayStarted, 1), Lines{"0 0 cam1 240"});
  ASSERT_TRUE(Idle("cam1"));
  std::string error;
  g_audio_answer = -2;  // the device failed before the page asked
  ASSERT_TRUE(host_.Run("var set1 = plugin.CliSetAudioState(0, 1);"
                        "var get1 = plugin.CliGetAudioState(0);", &error)) << error;
  EXPECT_EQ(host_.Eval("set1 + ',' + get1"), "-2,0");
  g_audio_answer = 0;  // still opening: on, for now
  ASSERT_TRUE(host_.Run("var set2 = plugin.CliSetAudioState(0, 1);"
                        "var get2 = plugin.CliGetAudioState(0);", &error)) << error;
  EXPECT_EQ(host_.Eval("set2 + ',' + get2"), "0,1");
  g_audio_answer = -2;  // then it could not open
  EXPECT_EQ(host_.Eval("plugin.CliGetAudioState(0)"), "0");
  EXPECT_EQ(host_.Eval("plugin.CliGetAudioState(0)"), "0");
  const Lines calls = Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "AudioOn K 0"), 2)
      << "the audio was turned on by other calls than the two sets";
  ctrl().CliStopPlayTN(0);
}

// The library's answers reach the page: a volume, a port range or a playback
// control it refuses, and a search that cannot start (no library session:
// the handle is the recording table's), told where its answers would come.
TEST_F(PluginPanePlays, TheLibrarysAnswersReachThePage) {
  ctrl().CliStartPlayTN(u"cam1", 0, 0);
  ASSERT_EQ(Events(npzr::kEvPlayStarted, 1), Lines{"0 0 cam1 240"});
  ASSERT_TRUE(Idle("cam1"));
  std::string error;
  ASSERT_TRUE(host_.Run(R"(
    var answers = [plugin.CliSetVolume(0, 150), plugin.CliSetVolume(0, 50),
                   plugin.CliSetP2PPortRange(20100, 20000), plugin.CliSetP2PPortRange(0, 0),
                   plugin.CliControlPlaybackTN(0, 1)].join();
    plugin.CliDeviceSearch();
  )", &error)) << error;
  EXPECT_EQ(host_.Eval("answers"), "-1,0,-1,0,-1") << "no playback runs: its control is refused";
  EXPECT_EQ(Events(npzr::kEvGeneral, 1), Lines{"0 -1  0"});
  ctrl().CliStartPlaybackTN(u"cam2", u"20261214103000", 0);
  ASSERT_TRUE(Idle("cam2"));
  EXPECT_EQ(host_.Eval("[plugin.CliControlPlaybackTN(0, 9), plugin.CliControlPlaybackTN(0, 2)].join()"),
            "-1,0");
  ctrl().CliStopPlaybackTN();
  ctrl().CliStopPlayTN(0);
}

TEST_F(PluginPanePlays, PlaybackKeepsItsLoginAndIsControlledOnlyWhenLoggedIn) {
  ctrl().CliControlPlaybackTN(1);
  ctrl().CliStartPlaybackTN(u"cam1", u"20261214103000xyz", 0);
  ASSERT_TRUE(Idle("cam1"));
  EXPECT_EQ(ctrl().playback().play_id, 3);
  ctrl().CliControlPlaybackTN(4);
  ctrl().CliStopPlaybackTN();
  EXPECT_EQ(Calls(), (Lines{"Login K", "StartPlayback K 20261214103000x", "ControlPlayback 3 4",
                            "StopPlayback 3"}));
  EXPECT_EQ(Dev().login_count, 1);  // given back at teardown
  EXPECT_EQ(ctrl().playback().play_id, 0);
  g_calls.clear();
  ctrl().CliUnInit();
  EXPECT_EQ(Calls(), Lines{"Logout K"});
}

TEST_F(PluginPanePlays, QueriesAndAlarms) {
  ctrl().CliQueryRecordTN(u"cam2", u"20261214000000", u"20261214235959");
  ASSERT_TRUE(Idle("cam2"));
  ctrl().CliQueryRecordStatusTN(u"cam2", u"202612");
  ASSERT_TRUE(Idle("cam2"));
  ctrl().CliStartListenAlertTN(u"cam2", 1);
  ASSERT_TRUE(Idle("cam2"));
  ctrl().CliQueryRecordTN(u"lost", u"a", u"b");
  ctrl().CliStartListenAlertTN(u"lost", 1);
  ASSERT_TRUE(Idle("lost"));
  EXPECT_EQ(Calls(), (Lines{"Login K", "QueryRecord K 1 20261214000000 20261214235959", "Login K",
                            "QueryRecordStatus K 202612", "Login K", "StartListenAlarm K 1"}));
  EXPECT_EQ(Events(npzr::kEvRecordQuery, 2), (Lines{"0 -7 cam2 4", "0 -1 lost 4"}));
}

TEST_F(PluginPanePlays, TeardownWhileLoginsWaitEndsEveryThread) {
  // The login connection is not up: the device and play threads wait for it.
  Dev().login.state = 0;
  auto dev = ctrl().devices().Find("K");
  auto cam = ctrl().cameras().Find("cam1");
  const std::set<pid_t> before = zrtest::ThreadIds();
  ctrl().StartDeviceThread(dev);
  ctrl().CliStartPlayTN(u"cam1", 0, 0);
  ctrl().CliQueryRecordTN(u"cam2", u"a", u"b");
  // All three threads are in the login's wait: the only sleep on their way.
  ASSERT_TRUE(zrtest::WaitUntil(
      [&] {
        int waiting = 0;
        for (pid_t id : zrtest::ThreadIds())
          waiting += !before.count(id) && zrtest::ThreadBlockedSyscall(id) == SYS_clock_nanosleep;
        return waiting == 3;
      },
      5000));
  const auto start = std::chrono::steady_clock::now();
  ctrl().CliUnInit();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(dev->slot.thread.joinable());
  EXPECT_FALSE(cam->play.thread.joinable());
  EXPECT_EQ(dev->login_count, 0);
  EXPECT_EQ(ctrl().devices().Size(), 0u);
  EXPECT_EQ(ctrl().cameras().Size(), 0u);
  EXPECT_TRUE(Calls().empty()) << "nobody logged in";
}

}  // namespace
