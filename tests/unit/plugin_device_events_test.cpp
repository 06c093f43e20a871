// The library's event callback and the device threads, against a recording
// table in place of the P2P library: what each event posts and calls, and
// what each login outcome reports to the page.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/controller/ctrl.h"
#include "plugin/controller/p2p_api.h"
#include "tests/support/wait_until.h"

namespace {
using Lines = std::vector<std::string>;

// Guards g_calls: device threads started by StartDeviceThread and StartLoginThread call the stubs
// while the test thread reads the record, so Note and Calls both take this lock.
std::mutex g_mu;
// One line per stubbed library call, in call order; tests compare it whole against expected lists.
Lines g_calls;
// With 30 the first successful Connect answers 30, the next 31, and so on.
int g_next_conn = 0;          // Connect's answer (0: fails); counts up when not 0
int g_login_answer = 0;       // LoginDevice's answer
// GetDevInfo's answer through the callback: this reply, or a failure (-1)
// when it is empty.
std::string g_devinfo_reply;
// The stub lambdas capture nothing, so they reach the controller under test through this pointer,
// which SetUp sets and TearDown clears.
npzr::CzronvifCtrl* g_ctrl = nullptr;

void Note(const std::string& s) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_calls.push_back(s);
}

// Returns a copy taken under the lock, so a comparison is not disturbed by calls a thread adds
// meanwhile.
Lines Calls() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_calls;
}

// Formats one queued record as queue letter, a, b, code in hex, c, d, then len bytes of text when
// text is set; a UI record with a=0, b=0, code 0x100, c=1, d=1 and text "K" reads "U a0 b0 100 c1
// d1 K".
std::string Line(const char* queue, const npzr::CallBackMsg& m) {
  char head[96];
  std::snprintf(head, sizeof head, "%s a%d b%d %x c%d d%d", queue, m.a, m.b, m.code, m.c, m.d);
  return std::string(head) + (m.text ? " " + std::string(m.text.get(), m.len) : "");
}

class PluginDeviceEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_next_conn = 0;
    g_login_answer = 0;
    g_devinfo_reply.clear();
    g_ctrl = &ctrl_;
    // Starts from the linked table and replaces the entries the tests record or steer; entries not
    // assigned here keep what LinkedP2PApi gives.
    api_ = npzr::LinkedP2PApi();
    api_.Connect = [](int, const char* key, int remote, int local) {
      Note("Connect " + std::string(key) + " " + std::to_string(remote) + " " +
           std::to_string(local));
      // Answers 0 (failure) while g_next_conn is 0; otherwise it hands out consecutive ids.
      return g_next_conn ? g_next_conn++ : 0;
    };
    api_.GetLocalPort = [](int, int id) { return id == 99 ? 0xFFFF : 5000 + id; };
    api_.Disconnect = [](int, int id) { Note("Disconnect " + std::to_string(id)); return 0; };
    api_.CloseConnection = [](int, int id) { Note("Close " + std::to_string(id)); return 0; };
    api_.LoginDevice = [](int, const char* key, int port, const char* user, const char* pass) {
      Note("Login " + std::string(key) + " " + std::to_string(port) + " " + user + " " + pass);
      return g_login_answer;
    };
    api_.LogoutDevice = [](int, const char* key) { Note("Logout " + std::string(key)); return 0; };
    api_.StopDevice = [](int, const char*) { return 0; };
    // Answers synchronously through the event callback with event 0x101: status -1 with the key as
    // text when no reply is set, else status 0 with the reply.
    api_.GetDevInfo = [](int, const char* key) {
      Note("GetDevInfo " + std::string(key));
      if (g_devinfo_reply.empty())
        g_ctrl->OnP2PEvent(1, 7, 0x101, 0, -1, key, static_cast<int>(std::strlen(key)));
      else
        g_ctrl->OnP2PEvent(1, 7, 0x101, 0, 0, g_devinfo_reply.c_str(),
                           static_cast<int>(g_devinfo_reply.size()));
      return 0;
    };
    api_.SetDevList = [](int, int, const char*) { return 0; };
    api_.SetCamList = [](int, const char*) { return 0; };
    // Installs the table for the controller; TearDown uninstalls it before api_ goes away.
    npzr::SetP2PApi(&api_);
  }
  void TearDown() override {
    npzr::SetP2PApi(nullptr);
    g_ctrl = nullptr;
  }

  // A listed device "K" with its three connections (login 11, web 12, media 13).
  std::shared_ptr<npzr::DevInfoP2P> Device(int state = npzr::kDevKnown) {
    // Connect uses web_port 80 with local port 0 for the web connection, and dev_port 34567 as
    // both ports for the media connection, as in "Connect K 80 0" and "Connect K 34567 34567".
    auto d = ctrl_.devices().Slot("K", [] { return std::make_shared<npzr::DevInfoP2P>(); });
    npzr::StoreText(d->key, "K");
    d->dev_port = 34567;
    d->web_port = 80;
    d->state = state;
    d->login.id = 11;
    d->web.id = 12;
    d->media.id = 13;
    return d;
  }
  // Passes 1 and 7 as the first two arguments; list records show them as "a1 b7", connection
  // records as "a0 b0".
  void Event(int event, int param, int status, const std::string& text) {
    ctrl_.OnP2PEvent(1, 7, event, param, status, text.c_str(), static_cast<int>(text.size()));
  }
  // Every record queued since the last call: worker queue first, then the UI
  // queue. No event thread runs here, so every page event is in the UI queue,
  // the library's included; the worker queue holds the controller's own
  // requests to the event thread.
  Lines Posted() {
    // Drains both queues, so the next call sees only records queued after this one.
    Lines out;
    while (auto m = ctrl_.TakeWorkerEvent()) out.push_back(Line("W", *m));
    while (auto m = ctrl_.TakeUiEvent()) out.push_back(Line("U", *m));
    return out;
  }
  void WaitForThreadEnd(npzr::DevInfoP2P& d) {
    // Waits for the thread to mark its slot as no longer running, then joins it through
    // StopDeviceThread so the next case starts with no thread.
    zrtest::WaitUntil([&] { return d.slot.run == 0; }, 15000);
    ASSERT_EQ(d.slot.run, 0);
    ctrl_.StopDeviceThread(d);
  }

  npzr::P2PApi api_;
  npzr::CzronvifCtrl ctrl_;
};

TEST_F(PluginDeviceEvents, EventsPostRecordsAndCalls) {
  struct Case {
    const char* what;
    int state, event, param, status;
    std::string text;
    Lines posted, calls;
  };
  // For event 0xff the param is a connection id and the status its state: a drop of web 12 with -2
  // posts code 20001000 with d-2, then the 0x100 record with c-2, and reopens with Disconnect 12
  // and Connect K 80 0.
  const std::vector<Case> cases = {
      {"unknown key", 1, 0xff, 11, 1, "OTHER", {}, {}},
      {"login up", 1, 0xff, 11, 1, "K", {"U a0 b0 100 c1 d1 K"}, {}},
      {"web drop reopens the web connection", 1, 0xff, 12, -2, "K",
       {"U a0 b0 20001000 c0 d-2 K", "U a0 b0 100 c-2 d1 K"},
       {"Disconnect 12", "Connect K 80 0"}},
      {"media drop reopens with its own port", 1, 0xff, 13, 0, "K",
       {"U a0 b0 20001000 c0 d0 K", "U a0 b0 100 c0 d1 K"},
       {"Disconnect 13", "Connect K 34567 34567"}},
      {"offline closes nothing without a web device", 1, 0xff, 11, -1, "K",
       {"U a0 b0 20001000 c0 d-1 K", "U a0 b0 100 c-1 d1 K"}, {}},
      {"an unknown connection id reopens nothing", 1, 0xff, 40, -2, "K",
       {"U a0 b0 20001000 c0 d-2 K", "U a0 b0 100 c-2 d1 K"}, {}},
      {"an offline device that answers again is checked again", 3, 0xff, 11, 1, "K",
       {"W a0 b0 ffffff00 c0 d0 K", "U a0 b0 100 c1 d1 K"}, {}},
      {"device information failed", 1, 0x101, 0, -3, "K", {"U a0 b0 10000018 c-1 d0"}, {}},
      {"device information for an unknown device", 1, 0x101, 0, 0, R"({"dev_id":"X"})", {}, {}},
      {"device information that is no JSON", 1, 0x101, 0, 0, "{", {}, {}},
      {"device information applied", 1, 0x101, 0, 0, R"({"dev_id":"K","name":"N"})",
       {R"(U a0 b0 10000018 c0 d0 {"dev_id":"K","name":"N"})"}, {}},
      {"general event", 1, 1, 3, 4, "x", {"U a0 b0 10000017 c3 d4 x"}, {}},
      {"alarm", 1, 0x102, 2, 0, "{}", {"U a0 b0 20001003 c2 d0 {}"}, {}},
      {"record query", 1, 0x103, 2, 0, "{}", {"U a0 b0 20001002 c2 d0 {}"}, {}},
      {"record status", 1, 0x104, 2, -6, "K", {"U a0 b0 20001005 c2 d-6 K"}, {}},
      {"device list twice", 1, 0x202, 0, 0, "{}",
       {"U a1 b7 10000020 c0 d0 {}", "U a1 b7 10000020 c0 d0 {}"}, {}},
      {"camera list twice", 1, 0x203, 0, 5, "{}",
       {"U a1 b7 1000001d c5 d0 {}", "U a1 b7 1000001d c5 d0 {}"}, {}},
      {"device list changed", 1, 0x204, 0, 0, R"({"sn":4})", {R"(U a1 b7 10000021 c0 d0 {"sn":4})"},
       {}},
      {"camera list changed", 1, 0x205, 0, 0, "x", {"U a1 b7 1000001e c0 d0 x"}, {}},
      {"list serials failed", 1, 0x201, 0, -1, "", {"U a1 b7 10000022 c-1 d0"}, {}},
      {"list serials unparsable", 1, 0x201, 0, 0, "{", {}, {}},
      {"unknown event", 1, 0x300, 0, 0, "x", {}, {}},
  };
  // Non-zero so every reopen in the table succeeds.
  g_next_conn = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case rebuilds device "K" so state and ids changed by one case do not reach the next.
    ctrl_.devices().Clear();
    Device(c.state);
    // Cleared after Device so only the event's own calls are compared.
    g_calls.clear();
    Event(c.event, c.param, c.status, c.text);
    EXPECT_EQ(Posted(), c.posted);
    EXPECT_EQ(Calls(), c.calls);
  }
}

TEST_F(PluginDeviceEvents, ConnectionStatesAndTheWebAddress) {
  auto d = Device();
  Event(0xff, 11, 1, "K");
  EXPECT_EQ(d->login.state, 1);
  Event(0xff, 12, 1, "K");
  EXPECT_EQ(d->web.state, 1);
  // Discards the records of the first two events.
  Posted();
  Event(0xff, 13, 1, "K");
  EXPECT_EQ(Posted(), (Lines{"U a0 b0 20001000 c0 d1 http://127.0.0.1:5012", "U a0 b0 100 c1 d1 K"}));
  // Once both are up every further event of the device repeats the address.
  g_next_conn = 21;
  Event(0xff, 11, -2, "K");
  EXPECT_EQ(Posted()[0], "U a0 b0 20001000 c0 d1 http://127.0.0.1:5012");
  // The login connection's state follows its last status.
  Event(0xff, d->login.id, -4, "K");
  EXPECT_EQ(d->login.state, -4);
}

TEST_F(PluginDeviceEvents, ADroppedConnectionIsReopenedOnce) {
  auto d = Device();
  g_next_conn = 21;
  // First drop: Disconnect 11, Connect K 34567 0, new id 21 stored, retried becomes 1 and state
  // resets to 0.
  Event(0xff, 11, -2, "K");
  EXPECT_EQ(d->login.id, 21);
  EXPECT_EQ(d->login.retried, 1);
  EXPECT_EQ(d->login.state, 0);
  // A second drop of the reopened connection triggers no further reopen: id stays 21, state takes
  // the status -3, and only one Disconnect/Connect pair appears.
  Event(0xff, 21, -3, "K");
  EXPECT_EQ(d->login.id, 21);
  EXPECT_EQ(d->login.state, -3);
  EXPECT_EQ(Calls(), (Lines{"Disconnect 11", "Connect K 34567 0"}));
}

TEST_F(PluginDeviceEvents, ListSerialMasks) {
  struct Step {
    const char* text;
    int mask;
  };
  // Expected masks: bit 1 for a changed device-list serial, bit 2 for a changed camera-list serial
  // against the previous event; {1,2} then {2,3} gives 3, {3,3} gives 1, and an empty object reads
  // both as 0, so both change and list_serial_dev ends at 0.
  const Step steps[] = {{R"({"devs_sn":1,"cams_sn":1})", 0},
                        {R"({"devs_sn":1,"cams_sn":2})", 2},
                        {R"({"devs_sn":2,"cams_sn":3})", 3},
                        {R"({"devs_sn":3,"cams_sn":3})", 1},
                        {R"({})", 3}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text);
    Event(0x201, 0, 0, s.text);
    EXPECT_EQ(Posted(), Lines{"U a1 b7 10000022 c" + std::to_string(s.mask) + " d0 " + s.text});
  }
  EXPECT_EQ(ctrl_.list_serial_dev(), 0);
}

TEST_F(PluginDeviceEvents, TextsAreReadUpToTheirLengthOrTerminator) {
  Device();
  // Length 1 reads only "K" of "Kxyz".
  ctrl_.OnP2PEvent(1, 7, 0xff, 11, 1, "Kxyz", 1);
  EXPECT_EQ(Posted(), Lines{"U a0 b0 100 c1 d1 K"});
  const char with_nul[] = "K\0junk";
  // Six bytes are passed, but reading stops at the embedded terminator, so the text is still "K".
  ctrl_.OnP2PEvent(1, 7, 0xff, 11, 1, with_nul, 6);
  EXPECT_EQ(Posted(), Lines{"U a0 b0 100 c1 d1 K"});
  // A null text with non-zero length posts a record with no text.
  ctrl_.OnP2PEvent(1, 7, 1, 0, 0, nullptr, 5);
  EXPECT_EQ(Posted(), Lines{"U a0 b0 10000017 c0 d0"});
}

TEST_F(PluginDeviceEvents, DeviceThreadOutcomes) {
  struct Case {
    const char* what;
    int state;
    int login_answer;
    const char* reply;  // device information answered on request
    Lines posted;
    int state_after;
    bool logged_out;
  };
  const std::vector<Case> cases = {
      {"online", npzr::kDevKnown, 0, R"({"dev_id":"K","name":"N"})",
       {R"(U a0 b0 10000018 c0 d0 {"dev_id":"K","name":"N"})", "U a0 b0 20001001 c0 d1 K"},
       npzr::kDevKnown, true},
      {"new device whose information failed", npzr::kDevAdded, 0, nullptr,
       {"U a0 b0 10000018 c-1 d0", "U a0 b0 20001001 c-1 d-2 K"}, npzr::kDevAdded, true},
      {"wrong password", npzr::kDevAdded, 1, nullptr,
       {"U a0 b0 20001004 c0 d-3 K", "U a0 b0 20001001 c0 d-5 K"}, npzr::kDevAdded, false},
      {"offline then refused", npzr::kDevOffline, 1, nullptr,
       {"U a0 b0 20001004 c0 d-3 K", "U a0 b0 20001001 c0 d-4 K"}, npzr::kDevOfflineRefused,
       false},
      {"another library code on a new device", npzr::kDevAdded, -7, nullptr,
       {"U a0 b0 20001004 c0 d-7 K", "U a0 b0 20001001 c0 d-6 K"}, npzr::kDevAdded, false},
      {"another library code on a known device", npzr::kDevKnown, -7, nullptr,
       {"U a0 b0 20001004 c0 d-7 K"}, npzr::kDevKnown, false},
      {"a login reply later than 5 s is no refused password", npzr::kDevAdded, -3, nullptr,
       {"U a0 b0 20001004 c0 d-12 K", "U a0 b0 20001001 c0 d-6 K"}, npzr::kDevAdded, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ctrl_.devices().Clear();
    auto d = Device();
    // Marks the login connection up so the thread goes on to LoginDevice.
    d->login.state = 1;
    g_login_answer = c.login_answer;
    g_devinfo_reply = c.reply ? c.reply : "";
    g_calls.clear();
    // Reset per case so each run's device-information result comes from this case's reply.
    d->devinfo_result = npzr::kDevInfoPending;
    d->state = c.state;
    ctrl_.StartDeviceThread(d);
    WaitForThreadEnd(*d);
    EXPECT_EQ(Posted(), c.posted);
    EXPECT_EQ(d->state, c.state_after);
    // The device thread leaves no login counted, whatever the outcome.
    EXPECT_EQ(d->login_count, 0);
    const Lines calls = Calls();
    // Port 5011 is GetLocalPort of login id 11; the empty user and password leave two trailing
    // spaces.
    EXPECT_EQ(calls.front(), "Login K 5011  ");
    // Only the outcomes whose login answered 0 end with a logout.
    EXPECT_EQ(calls.back() == "Logout K", c.logged_out);
  }
}

// A fast device (or a busy machine) brings a connection up before Connect has
// given its id back to the thread that stores it: the status is kept for the
// id, so the device is neither reported offline nor its web address lost.
TEST_F(PluginDeviceEvents, AConnectionUpBeforeItsIdIsStoredCounts) {
  // Reports the connection up from inside Connect, before the id is returned and stored.
  api_.Connect = [](int, const char* key, int remote, int local) {
    Note("Connect " + std::string(key) + " " + std::to_string(remote) + " " +
         std::to_string(local));
    const int id = g_next_conn++;
    g_ctrl->OnP2PEvent(1, 7, 0xff, id, 1, key, static_cast<int>(std::strlen(key)));
    return id;
  };
  // Login takes id 21; the later CliOpenDeviceWeb takes 22 for web and 23 for media, so the
  // address carries port 5022.
  g_next_conn = 21;
  g_devinfo_reply = R"({"dev_id":"K","name":"N"})";
  auto d = Device(npzr::kDevAdded);
  // Zero ids make the thread open each connection itself.
  d->login.id = 0;
  d->web.id = 0;
  d->media.id = 0;
  d->devinfo_result = npzr::kDevInfoPending;
  ctrl_.StartDeviceThread(d);
  WaitForThreadEnd(*d);
  EXPECT_EQ(Posted(), (Lines{"U a0 b0 100 c1 d1 K", R"(U a0 b0 10000018 c0 d0 {"dev_id":"K","name":"N"})",
                             "U a0 b0 20001001 c0 d1 K"}));
  EXPECT_EQ(d->login.id, 21);
  EXPECT_EQ(d->login.state, 1);
  // Web and media each report up from inside Connect, giving two 0x100 records before the address.
  ctrl_.CliOpenDeviceWeb(u"K");
  EXPECT_EQ(Posted(), (Lines{"U a0 b0 100 c1 d1 K", "U a0 b0 100 c1 d1 K",
                             "U a0 b0 20001000 c0 d1 http://127.0.0.1:5022"}));
  EXPECT_EQ(d->web.state, 1);
  EXPECT_EQ(d->media.state, 1);
}

TEST_F(PluginDeviceEvents, ADeviceThatNeverConnectsTurnsOffline) {
  auto d = Device(npzr::kDevAdded);
  d->login.id = 0;
  d->devinfo_result = npzr::kDevInfoPending;
  ctrl_.StartDeviceThread(d);
  WaitForThreadEnd(*d);
  EXPECT_EQ(Posted(), (Lines{"U a0 b0 20001004 c0 d-1 K", "U a0 b0 20001001 c0 d-3 K"}));
  // Connect always fails here (g_next_conn is 0); three attempts are expected.
  EXPECT_EQ(Calls(), Lines(3, "Connect K 34567 0"));
  EXPECT_EQ(d->state, npzr::kDevOffline);
  EXPECT_EQ(ctrl_.PendingCommands(), 2u);  // both lists uploaded
}

TEST_F(PluginDeviceEvents, LoginThreadKeepsItsLoginUntilTeardown) {
  g_devinfo_reply = R"({"dev_id":"K"})";
  auto d = Device(npzr::kDevAdded);
  // Login connection already up, so the thread logs in at once on port 5011.
  d->login.state = 1;
  // As CliLoginDeviceP2PTN fills the record (it refuses while no session runs).
  npzr::StoreText(d->user, "admin");
  npzr::StoreText(d->password, "pw");
  d->devinfo_result = npzr::kDevInfoPending;
  ctrl_.StartLoginThread(d);
  WaitForThreadEnd(*d);
  // The reply lacks a name, yet the posted record carries "name":"K".
  EXPECT_EQ(Posted(), (Lines{R"(U a0 b0 10000018 c0 d0 {"dev_id":"K","name":"K"})",
                             "U a0 b0 20001006 c0 d1 K"}));
  EXPECT_EQ(d->login_count, 1);
  EXPECT_EQ(Calls(), (Lines{"Login K 5011 admin pw", "GetDevInfo K"}));
  g_calls.clear();
  ctrl_.ReleaseAllDevices();
  // Teardown logs out, then closes login 11 and web 12.
  EXPECT_EQ(Calls(), (Lines{"Logout K", "Disconnect 11", "Disconnect 12"}));
  EXPECT_EQ(d->login_count, 0);
}

TEST_F(PluginDeviceEvents, DeleteDuringALoginEndsIt) {
  auto d = Device(npzr::kDevAdded);
  d->login.state = 0;  // the login waits for its connection
  // Two cameras exist but the device lists only c1, so the delete must drop c1 and keep c2.
  npzr::ApplyCamList(R"({"cams":[{"id":"c1"},{"id":"c2"}]})", ctrl_.cameras());
  npzr::StoreText(d->chl_ids[0], "c1");
  d->chl_count = 1;
  // The thread clears the flag on its way into the login's wait, with nothing
  // that blocks in between: cleared, it is in (or entering) that wait.
  d->exit_connect = 1;
  ctrl_.StartDeviceThread(d);
  ASSERT_TRUE(zrtest::WaitUntil([&] { return d->exit_connect == 0; }, 5000));
  const auto start = std::chrono::steady_clock::now();
  ctrl_.CliDelDevice(u"K");
  // The delete ends the login's wait instead of waiting it out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(d->slot.thread.joinable());
  EXPECT_FALSE(ctrl_.devices().Find("K"));
  EXPECT_FALSE(ctrl_.cameras().Find("c1"));
  EXPECT_TRUE(ctrl_.cameras().Find("c2"));
  // The login it interrupted reported its end (and its device went offline:
  // both lists queued); the delete, with no command thread to send its lists,
  // told the page that neither was uploaded.
  EXPECT_EQ(Posted(), (Lines{"U a0 b0 20001004 c0 d-1 K", "U a0 b0 20001001 c0 d-3 K",
                             "U a1 b0 10000021 c-1 d0", "U a1 b0 1000001e c-1 d0"}));
  EXPECT_EQ(ctrl_.PendingCommands(), 2u);
}

TEST_F(PluginDeviceEvents, OneWebDeviceAtATime) {
  auto first = Device();
  // Zero ids make CliOpenDeviceWeb open both connections.
  first->web.id = 0;
  first->media.id = 0;
  auto second = ctrl_.devices().Slot("L", [] { return std::make_shared<npzr::DevInfoP2P>(); });
  npzr::StoreText(second->key, "L");
  second->dev_port = 7000;
  second->web_port = 81;
  // Web takes 40 and media 41, so the address uses port 5040.
  g_next_conn = 40;
  ctrl_.CliOpenDeviceWeb(u"K");
  EXPECT_EQ(Calls(), (Lines{"Connect K 80 0", "Connect K 34567 34567"}));
  EXPECT_EQ(ctrl_.web_device(), first);
  // The web address reaches the page once both connections are up.
  Event(0xff, 40, 1, "K");
  Event(0xff, 41, 1, "K");
  EXPECT_EQ(Posted(), (Lines{"U a0 b0 100 c1 d1 K", "U a0 b0 20001000 c0 d1 http://127.0.0.1:5040",
                             "U a0 b0 100 c1 d1 K"}));
  g_calls.clear();
  // Opening a second device first closes the first device's web and media connections.
  ctrl_.CliOpenDeviceWeb(u"L");
  EXPECT_EQ(Calls(), (Lines{"Disconnect 40", "Disconnect 41", "Connect L 81 0",
                            "Connect L 7000 7000"}));
  EXPECT_EQ(first->web.id, 0);
  EXPECT_EQ(first->media.state, 0);
  EXPECT_EQ(ctrl_.web_device(), second);
  // An unknown id adds no device.
  ctrl_.CliOpenDeviceWeb(u"nobody");
  EXPECT_FALSE(ctrl_.devices().Find("nobody"));
}

}  // namespace
