// The cloud client's queues, gates and threads: login modes, the poll, the
// order of commands behind a slow server, what a login or logout drops, and
// stopping from the delivering thread.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "cloud/cloud_client.h"
#include "cloud/cloud_result.h"
#include "tests/integration/cloud_sim.h"
#include "tests/integration/cloud_stop_watch.h"
#include "tests/support/hostile_json_server.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"
#include "sdk/runtime/app_callback.h"

namespace {

using namespace cloudtest;
using Clock = std::chrono::steady_clock;

class CloudClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start());
    // Logout restores these: the simulator's own.
    setenv("ZRONVIF_CLOUD_APP_KEY", kAppKey, 1);
    setenv("ZRONVIF_CLOUD_APP_SECRET", kAppSecret, 1);
    client = std::make_unique<CCloudClient>();
    zr_app_callback_set(&Events::Callback, &events);
  }
  void TearDown() override {
    client.reset();
    zr_app_callback_set(nullptr, nullptr);
    for (const char* name : {"ZRONVIF_CLOUD_APP_KEY", "ZRONVIF_CLOUD_APP_SECRET",
                             "ZRONVIF_CLOUD_RSA_PUBLIC_KEY"})
      unsetenv(name);
  }
  void Login(int mode, const char* secret = kAppSecret) {
    client->SetLogin(sim.UserApiUrl().c_str(), kUser, kPassword, kAppKey, secret, mode);
  }
  std::vector<Event> Run() {
    client->ProcessCmd();
    client->DispatchResult();
    return events.Take();
  }
  // With the threads running: waits for `count` events and for nothing left
  // to deliver (a second report would be delivered too), then stops them.
  std::vector<Event> EveryReport(size_t count) {
    EXPECT_TRUE(events.WaitCount(count));
    EXPECT_TRUE(zrtest::WaitUntil([] { return cloud_result_queue().size() == 0; }, 10000));
    client->Stop();
    return events.Take();
  }
  // The user check in progress at a logout reports its own outcome first,
  // then each command queued behind it once, unsent.
  static void ExpectRunningThenDropped(const std::vector<Event>& got, const std::vector<int>& queued) {
    ASSERT_EQ(got.size(), 1 + queued.size());
    EXPECT_EQ(got[0].code, ZR_CLOUD_USER_CHECK);
    EXPECT_NE(got[0].status, ZR_CLOUD_STATUS_NOT_LOGGED_IN);
    for (size_t i = 0; i < queued.size(); ++i) {
      EXPECT_EQ(got[1 + i].code, queued[i]);
      EXPECT_EQ(got[1 + i].status, ZR_CLOUD_STATUS_NOT_LOGGED_IN);
    }
  }
  SimCloud sim;
  Events events;
  std::unique_ptr<CCloudClient> client;
};

TEST_F(CloudClient, PollingLoginFetchesChangedListsAndPollsAgainAboutTenSecondsLater) {
  client->Start();
  Login(CCloudClient::kModePoll);
  client->PostCmd(cloud_cmd_new(ZR_CLOUD_LOGIN));
  client->PostCmd(cloud_cmd_new(ZR_CLOUD_LIST_SERIAL));
  ASSERT_TRUE(events.WaitCount(3));
  ASSERT_TRUE(sim.WaitRequests("c2s.get_camlist_sn", 2, 15));
  client->Stop();
  auto got = events.Take();
  // No 0x10000003 while the poll succeeds, and nothing for the unchanged serial.
  ASSERT_EQ(Codes(got), (std::vector<int>{ZR_CLOUD_LOGIN, ZR_CLOUD_GET_DEV_LIST,
                                          ZR_CLOUD_GET_CAM_LIST}));
  for (const auto& e : got) EXPECT_EQ(e.status, 0);
  auto polls = sim.Requests("c2s.get_camlist_sn");
  double gap = cJSON_GetObjectItem(polls[1].get(), "t")->valuedouble -
               cJSON_GetObjectItem(polls[0].get(), "t")->valuedouble;
  EXPECT_GT(gap, 9.5);
  EXPECT_LT(gap, 13.0);
}

TEST_F(CloudClient, WebLoginsNeverPoll) {
  for (int mode : {CCloudClient::kModeWeb, CCloudClient::kModeWebSession}) {
    Login(mode);
    client->PostCmd(cloud_cmd_new(ZR_CLOUD_LOGIN));
    for (int pass = 0; pass < 120; ++pass) client->ProcessCmd();  // 12 s of countdown
  }
  EXPECT_TRUE(sim.Requests("c2s.get_camlist_sn").empty());
}

TEST_F(CloudClient, SlowServerLosesNoCommand) {
  client->Start();
  Login(CCloudClient::kModeWeb);
  client->PostCmd(cloud_cmd_new(ZR_CLOUD_LOGIN));
  sim.Fault("c2s.user_check", R"({"delay_ms": 600, "times": 2})");
  for (const char* user : {"u1", "u2", "u3"})
    client->PostCmd(cloud_cmd_with_text(ZR_CLOUD_USER_CHECK, user));
  client->PostCmd(cloud_cmd_new(ZR_CLOUD_GET_REGVERIFY_TYPE));
  ASSERT_TRUE(events.WaitCount(5));
  client->Stop();
  EXPECT_EQ(Codes(events.Take()),
            (std::vector<int>{ZR_CLOUD_LOGIN, ZR_CLOUD_USER_CHECK, ZR_CLOUD_USER_CHECK,
                              ZR_CLOUD_USER_CHECK, ZR_CLOUD_GET_REGVERIFY_TYPE}));
  auto checks = sim.Requests("c2s.user_check");
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(Str(checks[0].get(), "user"), "u1");
  EXPECT_EQ(Str(checks[2].get(), "user"), "u3");
}

// Before any login the gated commands send nothing and each reports once
// that no login is in force; codes without a command report nothing.
TEST_F(CloudClient, GatedCommandsBeforeLoginSendNothingAndReportNotLoggedIn) {
  const std::vector<int32_t> gated = {
      ZR_CLOUD_LOGIN, ZR_CLOUD_GET_DEV_LIST, ZR_CLOUD_LIST_SERIAL, ZR_CLOUD_GET_CAM_LIST, ZR_CLOUD_GET_CAM_LIST_SP,
      ZR_CLOUD_GET_DEVICE_LIST_SP, ZR_CLOUD_MODIFY_PASS, ZR_CLOUD_GET_REGVERIFY_TYPE, ZR_CLOUD_WEB_LOGIN,
      ZR_CLOUD_UPDATE_CAM_LIST, ZR_CLOUD_UPDATE_DEVICE_LIST, ZR_CLOUD_SYNC_SP};
  for (int32_t code : gated) client->PostCmd(cloud_cmd_new(code));
  for (int32_t code : {0x10000005, 0x20000000}) client->PostCmd(cloud_cmd_new(code));
  auto got = Run();
  ASSERT_EQ(got.size(), gated.size());
  for (size_t i = 0; i < gated.size(); ++i) {
    EXPECT_EQ(got[i].code, gated[i]);
    EXPECT_EQ(got[i].status, ZR_CLOUD_STATUS_NOT_LOGGED_IN);
  }
  EXPECT_TRUE(sim.Requests().empty());
}

// A logout, or a second login, drops the queued commands unsent, and each
// still reports once that no login was in force for it; a result made before
// is delivered as it was made, once. Commands without a row report nothing.
TEST_F(CloudClient, LogoutOrNewLoginReportsEachDroppedCommandOnce) {
  for (bool new_login : {false, true}) {
    SCOPED_TRACE(new_login ? "second login" : "logout");
    const size_t checks_before = sim.Requests("c2s.user_check").size();
    Login(CCloudClient::kModeWeb);
    client->PostCmd(cloud_cmd_with_text(ZR_CLOUD_USER_CHECK, "first-a"));
    client->PostCmd(cloud_cmd_new(0x10000005));
    client->PostCmd(cloud_cmd_new(ZR_CLOUD_GET_PIC_VCODE));
    cloud_result_callback(nullptr, 0, ZR_CLOUD_USER_CHECK, 0, 0, "made", 4);
    if (new_login)
      Login(CCloudClient::kModeWeb);
    else
      client->Logout();
    client->PostCmd(cloud_cmd_with_text(ZR_CLOUD_USER_CHECK, "second"));
    auto got = Run();
    ASSERT_EQ(Codes(got), (std::vector<int>{ZR_CLOUD_USER_CHECK, ZR_CLOUD_USER_CHECK,
                                            ZR_CLOUD_GET_PIC_VCODE, ZR_CLOUD_USER_CHECK}));
    EXPECT_EQ(got[0].data, "made");
    EXPECT_EQ(got[1].status, ZR_CLOUD_STATUS_NOT_LOGGED_IN);
    EXPECT_EQ(got[2].status, ZR_CLOUD_STATUS_NOT_LOGGED_IN);
    EXPECT_EQ(got[3].status, 0);
    EXPECT_TRUE(Run().empty());
    auto sent = sim.Requests("c2s.user_check");
    ASSERT_EQ(sent.size(), checks_before + 1);
    EXPECT_EQ(Str(sent.back().get(), "user"), "second");
    EXPECT_TRUE(sim.Requests("c2s.get_pic_vcode").empty());
    client->Logout();
  }
}

// With the threads running: the command in progress at the logout finishes
// and reports its own outcome; each one queued behind it reports once, unsent.
TEST_F(CloudClient, LogoutBehindARunningCommandReportsEveryCommandOnce) {
  const std::vector<int> queued = {ZR_CLOUD_GET_PIC_VCODE, ZR_CLOUD_VCODE_CHECK,
                                   ZR_CLOUD_GET_REGVERIFY_TYPE, ZR_CLOUD_LIST_SERIAL,
                                   ZR_CLOUD_SYNC_SP, ZR_CLOUD_UPDATE_CAM_LIST};
  for (bool new_login : {false, true}) {
    SCOPED_TRACE(new_login ? "second login" : "logout");
    const size_t checks_before = sim.Requests("c2s.user_check").size();
    sim.Fault("c2s.user_check", R"({"delay_ms": 800, "times": 1})");
    Login(CCloudClient::kModeWeb);
    client->PostCmd(cloud_cmd_with_text(ZR_CLOUD_USER_CHECK, "running"));
    for (int code : queued) client->PostCmd(cloud_cmd_new(code));
    client->Start();
    ASSERT_TRUE(sim.WaitRequests("c2s.user_check", checks_before + 1, 15));
    if (new_login)
      Login(CCloudClient::kModeWeb);
    else
      client->Logout();
    ExpectRunningThenDropped(EveryReport(1 + queued.size()), queued);
    EXPECT_TRUE(sim.Requests("c2s.get_pic_vcode").empty());
    client->Logout();
  }
}

// A command whose answer stalls mid-body, or comes a byte a second, holds
// nobody else up: a logout and a login, or a login over the login, made
// meanwhile each return within a second. Once the exchange ends (here with
// the server) every command has reported once, in posting order: the one in
// progress its own outcome, each queued one unsent.
TEST_F(CloudClient, LogoutAndLoginReturnAtOnceWhileAnAnswerStalls) {
  using Mode = zrtest::HostileJsonServer::Mode;
  struct Case {
    const char* why;
    Mode mode;
    bool logout_first;
  };
  const Case cases[] = {
      {"stalled mid-body, a logout then a login", Mode::kStallMidBody, true},
      {"stalled mid-body, a login over the login", Mode::kStallMidBody, false},
      {"a byte a second, a logout then a login", Mode::kTrickleBody, true},
      {"a byte a second, a login over the login", Mode::kTrickleBody, false},
  };
  const auto seconds = [](const std::function<void()>& call) {
    const auto start = Clock::now();
    call();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    zrtest::HostileJsonServer server(c.mode, 1000);
    ASSERT_TRUE(server.ok());
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/webapi/client";
    const auto login = [&] {
      client->SetLogin(url.c_str(), kUser, kPassword, kAppKey, kAppSecret, CCloudClient::kModeWeb);
    };
    login();
    client->PostCmd(cloud_cmd_with_text(ZR_CLOUD_USER_CHECK, "running"));
    client->PostCmd(cloud_cmd_with_text(ZR_CLOUD_USER_CHECK, "queued"));
    client->PostCmd(cloud_cmd_new(ZR_CLOUD_GET_PIC_VCODE));
    client->PostCmd(cloud_cmd_with_text(ZR_CLOUD_VCODE_CHECK, "1234"));
    const std::vector<int> queued = {ZR_CLOUD_USER_CHECK, ZR_CLOUD_GET_PIC_VCODE, ZR_CLOUD_VCODE_CHECK};
    client->Start();
    ASSERT_TRUE(zrtest::WaitUntil([&] { return server.connections() != 0; }, 10000));
    if (c.logout_first) {
      EXPECT_LT(seconds([&] { client->Logout(); }), 1.0);
    }
    EXPECT_LT(seconds(login), 1.0);
    server.Stop();
    const auto got = EveryReport(1 + queued.size());
    ExpectRunningThenDropped(got, queued);
    if (!got.empty()) {
      EXPECT_EQ(got[0].status, -1);  // the server went mid-answer
    }
    EXPECT_EQ(server.connections(), 1);
    client->Logout();
  }
}

// What a command in progress at a logout learns belongs to the login it ran
// under: addresses that arrive after the logout make the logged-out client
// ready for nothing, and serials that arrive after it fetch no list.
TEST_F(CloudClient, ACommandAnsweredAfterTheLogoutChangesNothingAndSendsNoMore) {
  // The access addresses, answered late.
  sim.Fault("c2s.get_access_url", R"({"delay_ms": 800, "times": 1})");
  Login(CCloudClient::kModeWeb);
  client->PostCmd(cloud_cmd_new(ZR_CLOUD_LOGIN));
  client->Start();
  ASSERT_TRUE(sim.WaitRequests("c2s.get_access_url", 1, 15));
  client->Logout();
  ASSERT_TRUE(events.WaitCount(1));
  client->PostCmd(cloud_cmd_new(ZR_CLOUD_GET_REGVERIFY_TYPE));  // needs the addresses
  auto got = EveryReport(2);
  ASSERT_EQ(Codes(got), (std::vector<int>{ZR_CLOUD_LOGIN, ZR_CLOUD_GET_REGVERIFY_TYPE}));
  EXPECT_EQ(got[0].status, 0);
  EXPECT_EQ(got[1].status, ZR_CLOUD_STATUS_NOT_LOGGED_IN);
  EXPECT_TRUE(sim.Requests("c2s.get_regverify_type").empty());

  // Both serials new, answered late: the change is reported, no list fetched.
  sim.Fault("c2s.get_list_sn_sp", R"({"delay_ms": 800, "times": 1})");
  client->SetLogin(sim.AccessUrl().c_str(), kUser, kPassword, kAppKey, kAppSecret,
                   CCloudClient::kModeWebSession);
  client->PostCmd(cloud_cmd_new(ZR_CLOUD_SYNC_SP));
  client->Start();
  ASSERT_TRUE(sim.WaitRequests("c2s.get_list_sn_sp", 1, 15));
  client->Logout();
  // Runs once the command in progress has ended, fetches included.
  client->PostCmd(cloud_cmd_with_text(ZR_CLOUD_USER_CHECK, "next"));
  got = EveryReport(2);
  ASSERT_EQ(Codes(got), (std::vector<int>{ZR_CLOUD_SYNC_SP, ZR_CLOUD_USER_CHECK}));
  EXPECT_EQ(got[0].status, 3);
  EXPECT_TRUE(sim.Requests("c2s.get_dev_list_sp").empty());
  EXPECT_TRUE(sim.Requests("c2s.get_cam_list_sp").empty());
}

TEST_F(CloudClient, LogoutRestoresKeyAndSecretKeepsTheUrlAndDoesNothingTwice) {
  Login(CCloudClient::kModeWeb, "a-wrong-secret");
  client->PostCmd(cloud_cmd_with_text(ZR_CLOUD_USER_CHECK, "x"));
  auto got = Run();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, 403);
  client->Logout();
  EXPECT_FALSE(client->LoggedIn());
  EXPECT_EQ(client->Identity().user, "");
  // Logged out: a second logout keeps what was queued meanwhile, and the
  // request goes to the user-API URL of the last login with the restored
  // key and secret.
  client->PostCmd(cloud_cmd_with_text(ZR_CLOUD_USER_CHECK, "y"));
  client->Logout();
  got = Run();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, 0);
  EXPECT_EQ(sim.Requests("c2s.user_check").size(), 2u);
}

TEST_F(CloudClient, ResultsWithoutCallbackAreFreedUndelivered) {
  zr_app_callback_set(nullptr, nullptr);
  Login(CCloudClient::kModeWeb);
  client->PostCmd(cloud_cmd_with_text(ZR_CLOUD_USER_CHECK, "x"));
  client->PostCmd(cloud_cmd_new(ZR_CLOUD_GET_PIC_VCODE));
  Run();
  EXPECT_EQ(cloud_result_queue().size(), 0u);
  zr_app_callback_set(&Events::Callback, &events);
  EXPECT_TRUE(Run().empty());
}

// LAN bind answers as the bind thread posts them, one per answering device:
// a device's "res" -99 is delivered like any other and ends nothing, so the
// answer of the next device is delivered too.
TEST_F(CloudClient, EveryBindAnswerIsDeliveredMinus99Included) {
  cloud_result_callback(nullptr, 0, ZR_CLOUD_BIND_USER_BROADCAST, -99, 0, "DEV-1", 5);
  cloud_result_callback(nullptr, 0, ZR_CLOUD_BIND_USER_BROADCAST, 200, 0, "DEV-1", 5);
  auto got = Run();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].status, -99);
  EXPECT_EQ(got[1].status, 200);
  for (const auto& e : got) EXPECT_EQ(e.data, "DEV-1");
}

// A cloud server that never answers, or answers one byte a second, with ten
// commands queued behind its request: stopping ends that request at once and
// drops the rest, which never reach the server even once it is fair again.
TEST_F(CloudClient, StopEndsTheRequestInProgressAndDropsTheQueue) {
  using Mode = zrtest::HostileJsonServer::Mode;
  for (Mode mode : {Mode::kSilent, Mode::kTrickle}) {
    SCOPED_TRACE(mode == Mode::kSilent ? "silent" : "trickle");
    zrtest::HostileJsonServer server(mode, 1000);
    ASSERT_TRUE(server.ok());
    client->SetLogin(("http://127.0.0.1:" + std::to_string(server.port()) + "/webapi/client").c_str(), kUser,
                     kPassword, kAppKey, kAppSecret, CCloudClient::kModeWeb);
    for (int i = 0; i < 10; ++i) client->PostCmd(cloud_cmd_with_text(ZR_CLOUD_USER_CHECK, "x"));
    client->Start();
    zrtest::WaitUntil([&] { return server.connections() != 0; }, 10000);
    ASSERT_EQ(server.connections(), 1);
    const auto start = Clock::now();
    client->Stop();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    RecordProperty(mode == Mode::kSilent ? "silent_stop_seconds" : "trickle_stop_seconds", std::to_string(took));
    EXPECT_LT(took, 2.0);
    server.SetMode(Mode::kFair);
    // Nothing is left to run or to deliver: the request that was cut reports
    // no more than the queued ones.
    EXPECT_TRUE(Run().empty());
    EXPECT_EQ(server.connections(), 1);
    client->Logout();
  }
}

// The queue holds at most 256 commands: each one posted beyond is refused
// and reported with its own code and status -3; the queued ones still run.
TEST_F(CloudClient, AFullQueueRefusesWithItsOwnCode) {
  Login(CCloudClient::kModeWeb);
  int refused = 0;
  for (int i = 0; i < 300; ++i)
    refused += client->PostCmd(cloud_cmd_new(i < 256 ? ZR_CLOUD_GET_PIC_VCODE : ZR_CLOUD_USER_CHECK)) ==
               CLOUD_STATUS_QUEUE_FULL;
  EXPECT_EQ(refused, 44);
  client->DispatchResult();
  auto got = events.Take();
  ASSERT_EQ(got.size(), 44u);
  for (const auto& e : got) {
    EXPECT_EQ(e.code, ZR_CLOUD_USER_CHECK);
    EXPECT_EQ(e.status, CLOUD_STATUS_QUEUE_FULL);
  }
  client->Logout();  // drops the queued ones without running them (each reported)
  EXPECT_EQ(client->PostCmd(cloud_cmd_with_text(ZR_CLOUD_USER_CHECK, "y")), 0);
}

TEST_F(CloudClient, CallbackMayStopTheClientWhichStartsAgain) {
  struct Reentrant {
    CCloudClient* client;
    std::atomic<int> calls{0};
    static void Callback(void* user, intptr_t, int event, int, int, const void*, int) {
      auto* self = static_cast<Reentrant*>(user);
      if (self->calls++ == 0) self->client->Stop();  // from the delivering thread itself
    }
  } reentrant{client.get()};
  client->Start();  // once before counting: a sanitizer's own thread starts with the first
  client->Stop();
  const int threads_before = zrtest::ProcessThreadCount();
  zr_app_callback_set(&Reentrant::Callback, &reentrant);
  client->Start();
  Login(CCloudClient::kModeWeb);
  client->PostCmd(cloud_cmd_with_text(ZR_CLOUD_USER_CHECK, "x"));
  zrtest::WaitUntil(
      [&] { return reentrant.calls.load() != 0 && zrtest::ProcessThreadCount() <= threads_before; },
      10000);
  EXPECT_EQ(reentrant.calls.load(), 1);
  EXPECT_FALSE(client->Running());
  EXPECT_EQ(zrtest::ProcessThreadCount(), threads_before);
  // Started again, it runs what was posted meanwhile.
  zr_app_callback_set(&Events::Callback, &events);
  client->PostCmd(cloud_cmd_with_text(ZR_CLOUD_USER_CHECK, "y"));
  client->Start();
  EXPECT_TRUE(events.WaitCount(1));
  client->Stop();
}

// A stop made while results wait to be delivered, from the delivering
// thread's own callback or from another thread: once it has returned nothing
// more is delivered, and what was queued before it is not delivered after a
// restart either (the next event is the next command's).
TEST_F(CloudClient, NothingIsDeliveredOnceAStopHasReturned) {
  for (bool from_callback : {true, false}) {
    SCOPED_TRACE(from_callback ? "stopped from the callback" : "stopped from another thread");
    StopWatch watch{&events};
    if (from_callback) watch.stop = [&] { client->Stop(); };
    zr_app_callback_set(&StopWatch::Callback, &watch);
    Login(CCloudClient::kModeWeb);
    for (int i = 0; i < 60; ++i) client->PostCmd(cloud_cmd_new(ZR_CLOUD_GET_PIC_VCODE));
    client->Start();
    if (!from_callback) {
      ASSERT_TRUE(zrtest::WaitUntil([&] { return watch.calls.load() >= 3; }, 20000));
      client->Stop();
      watch.stopped.store(true);
    }
    ASSERT_TRUE(watch.DeliveryEnded());
    client->PostCmd(cloud_cmd_with_text(ZR_CLOUD_USER_CHECK, "next"));
    client->Start();
    EXPECT_TRUE(events.WaitCount(1));
    client->Stop();
    zr_app_callback_set(&Events::Callback, &events);
    EXPECT_EQ(Codes(events.Take()), std::vector<int>{ZR_CLOUD_USER_CHECK});
    client->Logout();
  }
}

}  // namespace
