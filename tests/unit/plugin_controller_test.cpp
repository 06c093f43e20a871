// The controller inside a stand-in browser: delivery of events to the page on
// the browser thread, the event and command threads, and the start and stop
// of the plug-in, with a recording table in place of the P2P library.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/controller/ctrl.h"
#include "plugin/controller/p2p_api.h"
#include "plugin/settings.h"
#include "tests/support/wait_until.h"
#include "tools/nphost/host.h"

extern "C" NPError NP_GetEntryPoints(NPPluginFuncs*);
extern "C" NPError NP_Initialize(NPNetscapeFuncs*);
extern "C" NPError NP_Shutdown();

namespace {

std::mutex g_mu;
std::vector<std::string> g_p2p;

void Note(const std::string& s) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_p2p.push_back(s);
}

std::vector<std::string> Noted() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_p2p;
}

std::string S(const char* s) { return s ? s : "(null)"; }

// Records the calls; Decode answers "dec(" text ")" so the tests see what was decoded.
npzr::P2PApi RecordingApi() {
  npzr::P2PApi api = npzr::LinkedP2PApi();
  api.Init = [](const char* h, int p, const char* k) {
    Note("Init " + S(h) + " " + std::to_string(p) + " " + S(k));
    return 0;
  };
  api.Cleanup = [] { Note("Cleanup"); return 0; };
  api.Create = [] { Note("Create"); return 7; };
  api.Release = [](int h) { Note("Release " + std::to_string(h)); return 0; };
  api.Stop = [](int h) { Note("Stop " + std::to_string(h)); return 0; };
  api.SetCallback = [](int h, P2PTandu_EventCallback, void*) {
    Note("SetCallback " + std::to_string(h));
    return 0;
  };
  api.SetPortRange = [](int a, int b) {
    Note("SetPortRange " + std::to_string(a) + " " + std::to_string(b));
    return 0;
  };
  api.Decode = [](const char* text, char* out, const char* key) {
    Note("Decode " + S(text) + " " + S(key));
    if (text) std::snprintf(out, P2PTANDU_DECODE_SIZE, "dec(%s)", text);
    return 0;
  };
  api.CloudLogout = [](int h) { Note("CloudLogout " + std::to_string(h)); return 0; };
  api.StopSearch = [](int h) { Note("StopSearch " + std::to_string(h)); return 0; };
  api.GetList = [](int) { Note("GetList"); return 0; };
  api.GetSn = [](int) { Note("GetSn"); return 0; };
  api.GetDevList = [](int) { Note("GetDevList"); return 0; };
  api.GetCamList = [](int) { Note("GetCamList"); return 0; };
  api.SetDevList = [](int, int kind, const char* json) {
    Note("SetDevList " + std::to_string(kind) + " " + S(json));
    return 0;
  };
  api.SetCamList = [](int, const char* json) { Note("SetCamList " + S(json)); return 0; };
  return api;
}

const char kPage[] = R"(
var lastText = null;
function CliCreatedNotify(v) {}
function CliCallBackMsg(a, b, code, c, d, text, len) { lastText = text; }
)";

class PluginController : public ::testing::Test {
 protected:
  void SetUp() override {
    api_ = RecordingApi();
    npzr::SetP2PApi(&api_);
    {
      std::lock_guard<std::mutex> lock(g_mu);
      g_p2p.clear();
    }
    std::string error;
    ASSERT_TRUE(host_.LoadLinked(NP_GetEntryPoints, NP_Initialize, NP_Shutdown,
                                 "application/npZROnvif-plugin", &error))
        << error;
    ASSERT_TRUE(host_.Run(page_, &error)) << error;
    ASSERT_TRUE(host_.Open({}, 320, 240, &error)) << error;
  }
  void TearDown() override {
    host_.Unload();
    EXPECT_TRUE(host_.violations().empty()) << host_.violations().front();
    EXPECT_EQ(host_.LiveMemBlocks(), 0u);
    EXPECT_EQ(host_.LiveObjects(), 0u);
    EXPECT_FALSE(ctrl().ThreadsRunning());
    npzr::SetP2PApi(nullptr);
  }
  npzr::CzronvifCtrl& ctrl() { return npzr::Controller(); }
  std::vector<const nphost::PageCall*> Messages() {
    std::vector<const nphost::PageCall*> out;
    for (const auto& c : host_.calls())
      if (c.function == "CliCallBackMsg") out.push_back(&c);
    return out;
  }

  std::string page_ = kPage;
  npzr::P2PApi api_;
  nphost::Host host_;
};

TEST_F(PluginController, FirstDeliveryIsCreatedNotifyThenAttached) {
  ASSERT_TRUE(host_.WaitForCalls(2, 2000));
  const auto& calls = host_.calls();
  EXPECT_EQ(calls[0].function, "CliCreatedNotify");
  ASSERT_EQ(calls[0].args.size(), 1u);
  EXPECT_EQ(calls[0].args[0].i, 1);
  ASSERT_EQ(calls[1].function, "CliCallBackMsg");
  ASSERT_EQ(calls[1].args.size(), 7u);
  EXPECT_EQ(calls[1].args[2].i, npzr::kEvAttached);
  EXPECT_TRUE(calls[1].args[5].null_string);
  EXPECT_EQ(calls[1].args[6].i, 0);
  host_.Pump(50);
  EXPECT_FALSE(ctrl().DeliveryTimerRunning());  // stopped once the queue was found empty
}

TEST_F(PluginController, TextsArriveUpToTheirEndAndLengthsAsPosted) {
  ASSERT_TRUE(host_.WaitForCalls(2, 2000));
  host_.ClearCalls();
  char id[240] = "CAMERA-00012";
  ctrl().PostUiEvent(0, 0, 0x30000, 3, 0, id, 240);
  ctrl().PostUiEvent(0, 0, 0x30000, 4, 0, "ignored", 0);
  ctrl().PostUiEvent(0, 0, 0x30000, 5, 0, "\xC3\xA9t\xC3\xA9", 5);
  ASSERT_TRUE(host_.WaitForCalls(3, 2000));
  auto m = Messages();
  EXPECT_EQ(m[0]->args[5].s, "CAMERA-00012");
  EXPECT_EQ(m[0]->args[6].i, 240);
  EXPECT_TRUE(m[1]->args[5].null_string);
  EXPECT_EQ(m[1]->args[6].i, 0);
  EXPECT_EQ(m[2]->args[5].s, "\xC3\xA9t\xC3\xA9");
  // A character beyond the 16-bit range is one code point to the page (two
  // UTF-16 units), whatever the engine keeps inside.
  ctrl().PostUiEvent(0, 0, 0x30000, 6, 0, "a\xF0\x9F\x98\x80", 5);
  ASSERT_TRUE(host_.WaitForCalls(4, 2000));
  EXPECT_EQ(host_.Eval("lastText.length + ':' + lastText.charCodeAt(1).toString(16)"), "3:d83d");
  EXPECT_EQ(host_.Eval("lastText"), "a\xF0\x9F\x98\x80");
}

TEST_F(PluginController, RecordsFromManyThreadsArriveInOrderWithNoneLeftBehind) {
  ASSERT_TRUE(host_.WaitForCalls(2, 2000));
  host_.ClearCalls();
  constexpr int kThreads = 4, kEach = 300;
  std::atomic<bool> go{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kEach; ++i) {
        ctrl().PostUiEvent(0, 0, 0x20001000, t, i, nullptr, 0);
        // Deliberate pauses, the case under test: the timer finds the queue
        // empty and stops meanwhile.
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(15));
      }
    });
  go = true;
  // The browser thread keeps delivering while they post.
  const bool all = host_.WaitForCalls(kThreads * kEach, 20000);
  for (auto& p : posters) p.join();
  EXPECT_TRUE(all || host_.WaitForCalls(kThreads * kEach, 5000));
  auto m = Messages();
  ASSERT_EQ(m.size(), static_cast<size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const auto* c : m) {
    const int t = c->args[3].i;
    ASSERT_EQ(c->args[4].i, next[t]) << "thread " << t;
    ++next[t];
  }
}

TEST_F(PluginController, EventThreadForwardsAndDrivesTheListCalls) {
  ctrl().CliInit(u"", u"", u"", u"", 0, u"");
  ASSERT_TRUE(host_.WaitForCalls(2, 2000));
  host_.ClearCalls();
  ctrl().PostEvent(0, 0, npzr::kEvDeviceInfoApplied, 0, 0, "{}", 2);
  ctrl().PostEvent(1, 7, npzr::kEvListSerials, 3, 0, nullptr, 0);
  ctrl().PostEvent(0, 0, npzr::kEvListSerials, 2, 0, nullptr, 0);
  ctrl().PostEvent(0, 0, npzr::kEvListSerials, 9, 0, nullptr, 0);
  ASSERT_TRUE(host_.WaitForCalls(4, 3000));
  auto m = Messages();
  EXPECT_EQ(m[0]->args[2].i, npzr::kEvDeviceInfo);
  EXPECT_EQ(m[0]->args[5].s, "{}");
  EXPECT_EQ(m[1]->args[0].i, 1);
  EXPECT_EQ(m[1]->args[1].i, 7);
  EXPECT_EQ(m[1]->args[2].i, npzr::kEvListSerials);
  std::vector<std::string> lists;
  for (const auto& s : Noted())
    if (s == "GetDevList" || s == "GetCamList") lists.push_back(s);
  EXPECT_EQ(lists, (std::vector<std::string>{"GetDevList", "GetCamList", "GetCamList"}));
}

// Every page event of the library reaches a page with no session, where no
// event thread runs: none waits in a queue that no thread empties. A device
// list comes twice (as sent, and the copy that would have been applied).
TEST_F(PluginController, TheLibrarysEventsReachAPageWithNoSession) {
  ASSERT_TRUE(host_.WaitForCalls(2, 2000));
  host_.ClearCalls();
  auto dev = ctrl().devices().Slot("K", [] { return std::make_shared<npzr::DevInfoP2P>(); });
  npzr::StoreText(dev->key, "K");
  dev->login.id = 11;
  struct Case {
    int event, param, status;
    std::string text;
    std::vector<int> codes;  // what the page receives, in order
  };
  const Case cases[] = {
      {1, 0, 0, "{\"ip\":\"10.0.0.9\"}", {npzr::kEvGeneral}},
      {0x102, 1, 0, "{\"type\":1}", {npzr::kEvAlarm}},
      {0x103, 1, 0, "{\"records\":[]}", {npzr::kEvRecordQuery}},
      {0x104, 1, 0, "{\"days\":[]}", {npzr::kEvRecordStatus}},
      {0xff, 11, -4, "K", {npzr::kEvDeviceWeb, npzr::kEvConnection}},
      {0x101, 0, -3, "K", {npzr::kEvDeviceInfo}},
      {0x201, 0, -1, "", {npzr::kEvListSerials}},
      {0x202, 0, 0, "{\"devs\":[]}", {npzr::kEvDevList, npzr::kEvDevList}},
      {0x204, 0, 0, "{\"sn\":4}", {npzr::kEvDevListChanged}},
      {0x205, 0, 0, "{\"sn\":5}", {npzr::kEvCamListChanged}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    host_.ClearCalls();
    ctrl().OnP2PEvent(1, 7, c.event, c.param, c.status, c.text.c_str(),
                      static_cast<int>(c.text.size()));
    host_.WaitForCalls(c.codes.size(), 3000);
    std::vector<int> got;
    for (const auto* m : Messages()) got.push_back(m->args[2].i);
    EXPECT_EQ(got, c.codes);
    EXPECT_EQ(ctrl().PendingWorkerEvents(), 0u) << "left for no thread";
  }
}

TEST_F(PluginController, CommandTable) {
  ctrl().CliInit(u"", u"", u"", u"", 0, u"");
  struct Case {
    const char* json;
    const char* call;  // null: nothing is called
  };
  const Case cases[] = {
      {R"({"cmd":"cmd_get_list"})", "GetList"},
      {R"({"cmd":"cmd_get_sn"})", "GetSn"},
      {R"({"cmd":"cmd_get_dev_list"})", "GetDevList"},
      {R"({"cmd":"cmd_get_cam_list"})", "GetCamList"},
      {R"({"cmd":"cmd_set_cam_list","camlist":"[1]"})", "SetCamList [1]"},
      {R"({"cmd":"cmd_set_dev_list","devlist":"[2]"})", "SetDevList 1 [2]"},
      {R"({"cmd":"cmd_set_dev_list"})", "SetDevList 1 "},
      {R"({"cmd":"cmd_other"})", nullptr},
      {R"({"nocmd":1})", nullptr},
      {"not json", nullptr},
      {R"({"cmd":5})", nullptr},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(g_mu);
      g_p2p.clear();
    }
    // The command thread takes commands in order: the marker's call proves
    // the case's command was done with.
    ctrl().QueueCommand(c.json);
    ctrl().QueueCommand(R"({"cmd":"cmd_get_sn"})");
    std::vector<std::string> want;
    if (c.call) want.push_back(c.call);
    want.push_back("GetSn");
    EXPECT_TRUE(zrtest::WaitUntil([&] { return Noted().size() >= want.size(); }, 5000)) << c.json;
    EXPECT_EQ(Noted(), want) << c.json;
  }
}

TEST_F(PluginController, InitDecodesOnceAndUnInitStopsEverything) {
  const std::string id = npzr::DefaultServiceId();
  ctrl().CliUnInit();  // not initialised: only the serials
  EXPECT_TRUE(Noted().empty());
  ctrl().CliInit(u"first", u"", u"KEYTEXT", u"nat.example.invalid", 9000, u"ACCESS");
  EXPECT_TRUE(ctrl().initialised());
  EXPECT_TRUE(ctrl().ThreadsRunning());
  EXPECT_EQ(ctrl().service_id(), std::u16string(id.begin(), id.end()));
  EXPECT_EQ(ctrl().service_key(), u"dec(KEYTEXT)");
  EXPECT_EQ(ctrl().init_text(), u"first");
  EXPECT_EQ(ctrl().p2p_handle(), 7);
  const std::string key = npzr::DecodeKey();
  EXPECT_EQ(Noted(), (std::vector<std::string>{
                         "Decode KEYTEXT " + key, "Decode ACCESS " + key,
                         "Init nat.example.invalid 9000 dec(ACCESS)", "Create", "SetCallback 7"}));
  // A second one changes nothing.
  ctrl().CliInit(u"second", u"ID2", u"K2", u"", 0, u"");
  EXPECT_EQ(ctrl().init_text(), u"first");
  EXPECT_EQ(Noted().size(), 5u);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_p2p.clear();
  }
  ctrl().CliUnInit();
  EXPECT_FALSE(ctrl().initialised());
  EXPECT_FALSE(ctrl().ThreadsRunning());
  EXPECT_EQ(ctrl().p2p_handle(), 0);
  EXPECT_EQ(ctrl().init_text(), u"");
  EXPECT_EQ(ctrl().PendingUiEvents(), 0u);
  EXPECT_EQ(Noted(), (std::vector<std::string>{"CloudLogout 7", "StopSearch 7", "Stop 7",
                                               "Release 7", "Cleanup"}));
  // A new start begins with the defaults again.
  ctrl().CliInit(nullptr, u"SID", nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(ctrl().service_id(), u"dec(SID)");
  EXPECT_EQ(ctrl().init_text(), u"");
}

// While no session runs, the calls that would start work are refused and
// told at once (nothing is filed or started), and what was queued meanwhile
// never reaches the next session.
TEST_F(PluginController, CallsWithoutASessionAreRefusedAndLeaveNothingForTheNext) {
  ASSERT_TRUE(host_.WaitForCalls(2, 2000));
  ctrl().CliInit(u"", u"", u"", u"", 0, u"");
  ctrl().CliUnInit();
  host_.ClearCalls();
  std::string error;
  ASSERT_TRUE(host_.Run(R"(
    plugin.CliCloudInitSimple("user", "pw");
    plugin.CliAddDeviceP2P("D1", "admin", "pw", "", 34001, 80);
    plugin.CliLoginDeviceP2PTN("D2", "admin", "pw", 34001, 80);
    plugin.CliDelDevice("D3");
  )", &error)) << error;
  ASSERT_TRUE(host_.WaitForCalls(5, 3000));
  std::vector<std::string> got;
  for (const auto* m : Messages())
    got.push_back(std::to_string(m->args[2].i) + " " + std::to_string(m->args[3].i) + " " +
                  std::to_string(m->args[4].i) + " " + m->args[5].s);
  // The delete uploads nothing: both lists are refused at once.
  EXPECT_EQ(got, (std::vector<std::string>{std::to_string(npzr::kEvListSerials) + " -1 0 ",
                                           std::to_string(npzr::kEvDeviceChecked) + " 0 -1 D1",
                                           std::to_string(npzr::kEvDeviceLoggedIn) + " 0 -1 D2",
                                           std::to_string(npzr::kEvDevListChanged) + " -1 0 ",
                                           std::to_string(npzr::kEvCamListChanged) + " -1 0 "}));
  EXPECT_EQ(ctrl().devices().Size(), 0u) << "a device was filed without a session";
  // A record a late thread posts now: the next session must not deliver it.
  ctrl().PostEvent(0, 0, npzr::kEvLogin, 0, -1, "D1", 2);
  ctrl().CliInit(u"", u"", u"", u"", 0, u"");
  host_.ClearCalls();
  // Each queue is worked in order: what was left in it comes before the marker.
  ctrl().QueueCommand(R"({"cmd":"cmd_get_sn"})");
  ctrl().PostEvent(0, 0, 0x30000, 9, 9, nullptr, 0);
  ASSERT_TRUE(zrtest::WaitUntil([&] { return !Noted().empty() && Noted().back() == "GetSn"; }, 5000));
  ASSERT_TRUE(host_.WaitForCalls(1, 3000));
  for (const std::string& call : Noted())
    EXPECT_TRUE(call.rfind("SetDevList", 0) != 0 && call.rfind("SetCamList", 0) != 0)
        << "the last session's upload was sent: " << call;
  const auto m = Messages();
  ASSERT_EQ(m.size(), 1u) << "a record of no session arrived: " << m[0]->args[2].i;
  EXPECT_EQ(m[0]->args[3].i, 9);
}

TEST_F(PluginController, PaneOperationsCheckTheirIndex) {
  struct Case {
    int pane;
    int volume, audio_set, audio_get;
  };
  // The volume answers by the page's bound of 64; the audio state by the 16
  // panes the grid has.
  const Case cases[] = {{0, 0, 0, 0},     {15, 0, 0, 0},     {16, 0, -1, -1},
                        {63, 0, -1, -1},  {64, -1, -1, -1},  {-1, 0, -1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(ctrl().CliGetVolume(c.pane), c.volume) << c.pane;
    EXPECT_EQ(ctrl().CliSetAudioState(c.pane, 1), c.audio_set) << c.pane;
    EXPECT_EQ(ctrl().CliGetAudioState(c.pane), c.audio_get) << c.pane;
  }
  for (int i = 0; i < 16; ++i) ctrl().pane(i).play_id = 1;
  EXPECT_EQ(ctrl().CliGetFirstIdelPicIndex(), 16);
  EXPECT_EQ(ctrl().FindPaneById(1), 0);
  for (int i = 0; i < 16; ++i) ctrl().pane(i).play_id = 0;
  ctrl().CliSetP2PPortRange(20000, 20100);
  EXPECT_EQ(Noted(), std::vector<std::string>{"SetPortRange 20000 20100"});
}

// The audio getter of a playing pane: with a library that tells the sound
// device's state, its answer; with one built to the table alone (no such
// call), the pane's audio flag. Either way it only reads: no call turns the
// sound on or off.
TEST_F(PluginController, TheAudioGetterAnswersWithOrWithoutTheLibrarysState) {
  api_.AudioOn = [](int, const char* key, int channel) {
    Note("AudioOn " + S(key) + " " + std::to_string(channel));
    return 0;
  };
  api_.AudioOff = [](int, const char* key, int channel) {
    Note("AudioOff " + S(key) + " " + std::to_string(channel));
    return 0;
  };
  static int device_state;  // what the library's getter answers
  struct Case {
    const char* name;
    decltype(api_.GetAudioState) getter;
    int library_says;
    int on, want;
  };
  auto asks = [](int, const char* key, int channel) {
    Note("GetAudioState " + S(key) + " " + std::to_string(channel));
    return device_state;
  };
  const Case cases[] = {
      {"no getter, audio on", nullptr, 0, 1, 1},
      {"no getter, audio off", nullptr, 0, 0, 0},
      {"the device plays", asks, 1, 1, 1},
      {"the device could not open", asks, 0, 1, 0},
      {"audio off: not asked", asks, 1, 0, 0},
  };
  npzr::PaneInfo& pane = ctrl().pane(2);
  pane.play_id = 1;
  pane.channel = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api_.GetAudioState = c.getter;
    device_state = c.library_says;
    ASSERT_EQ(ctrl().CliSetAudioState(2, c.on), 0);
    {
      std::lock_guard<std::mutex> lock(g_mu);
      g_p2p.clear();
    }
    EXPECT_EQ(ctrl().CliGetAudioState(2), c.want);
    EXPECT_EQ(ctrl().CliGetAudioState(2), c.want) << "asked again";
    for (const std::string& call : Noted())
      EXPECT_EQ(call.rfind("GetAudioState", 0), 0u) << "the getter called " << call;
  }
  pane.play_id = 0;
  EXPECT_EQ(ctrl().CliGetAudioState(2), 0) << "an idle pane";
}

// The linked library's table: every call of the table, and the audio getter
// beyond it found by name in the library the plug-in loaded.
TEST(PluginP2PApi, TheCallBeyondTheTableIsFoundByName) {
  EXPECT_EQ(npzr::LinkedP2PApi().GetAudioState, &P2PTandu_GetAudioState);
  EXPECT_EQ(npzr::LinkedP2PApi().StopSearch, &P2PTandu_StopSearch);
}

class PluginControllerNoPage : public PluginController {
 protected:
  void SetUp() override {
    page_.clear();
    PluginController::SetUp();
  }
};

TEST_F(PluginControllerNoPage, RecordsAreConsumedWithoutPageFunctions) {
  ctrl().PostUiEvent(0, 0, 0x30000, 0, 0, "x", 1);
  host_.Pump(100);
  EXPECT_TRUE(host_.calls().empty());
  EXPECT_EQ(ctrl().PendingUiEvents(), 0u);
  EXPECT_FALSE(ctrl().DeliveryTimerRunning());
}

}  // namespace

namespace {

// The stand-in browser refuses, and reports, browser and window calls made
// from another thread than its own.
TEST(NphostThreads, CallsFromAnotherThreadAreRefusedAndReported) {
  nphost::Host host;
  std::string error;
  ASSERT_TRUE(host.LoadLinked(NP_GetEntryPoints, NP_Initialize, NP_Shutdown,
                              "application/npZROnvif-plugin", &error));
  ASSERT_TRUE(host.Open({}, 100, 100, &error)) << error;
  NPNetscapeFuncs f = nphost::Host::BrowserFuncs();
  std::thread t([&] {
    EXPECT_EQ(f.memalloc(10), nullptr);
    EXPECT_EQ(f.getstringidentifier("CliInit"), nullptr);
    EXPECT_FALSE(MoveWindow(host.window(), 0, 0, 10, 10, TRUE));
    EXPECT_TRUE(PostMessageW(host.window(), WM_NULL, 0, 0));  // thread-free
  });
  t.join();
  host.Unload();
  EXPECT_EQ(host.violations(),
            (std::vector<std::string>{"NPN_MemAlloc from another thread",
                                      "NPN_GetStringIdentifier from another thread",
                                      "window call MoveWindow from another thread"}));
  EXPECT_EQ(host.LiveMemBlocks(), 0u);
}

}  // namespace
