// The cloud exports through the library's start and stop: what each login
// posts, the access URL of a session query, and ZRCliUnInit while a request
// is slow.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "include/ZROnvif.h"
#include "tests/integration/cloud_sim.h"
#include "tests/integration/cloud_stop_watch.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

namespace {

using namespace cloudtest;
using Clock = std::chrono::steady_clock;

class LibraryCloud : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start());
    // The key and secret of the logged-out client: the simulator's own.
    setenv("ZRONVIF_CLOUD_APP_KEY", kAppKey, 1);
    setenv("ZRONVIF_CLOUD_APP_SECRET", kAppSecret, 1);
    // Counted after one start and stop: a sanitizer starts a thread of its
    // own with the process's first thread.
    ZRCliInit();
    ZRCliUnInit();
    threads_before = zrtest::ProcessThreadCount();
    ZRCliInit();
    ZRCliSetCallback(&Events::Callback, &events);
  }
  void TearDown() override {
    ZRCCloudLoginOut();
    ZRCliUnInit();
    ZRCliSetCallback(nullptr, nullptr);
    unsetenv("ZRONVIF_CLOUD_RSA_PUBLIC_KEY");
  }
  SimCloud sim;
  Events events;
  int threads_before = 0;
};

TEST_F(LibraryCloud, WebLoginReportsTheAddressesThenTheCameraList) {
  ZRCCloudWebLogin(sim.UserApiUrl().c_str(), kUser, kPassword, kAppKey, kAppSecret);
  ASSERT_TRUE(events.WaitCount(2));
  auto got = events.Take();
  ASSERT_EQ(Codes(got), (std::vector<int>{ZR_CLOUD_LOGIN, ZR_CLOUD_WEB_LOGIN}));
  EXPECT_EQ(got[1].status, 0);
  Json list = Parse(got[1].data);
  ASSERT_TRUE(list);
  EXPECT_EQ(Str(cJSON_GetArrayItem(cJSON_GetObjectItem(list.get(), "cams"), 0), "dev_pass"),
            "pass4");
  // A session login with the access URL: ready at once, lists fetched.
  ZRCCloudWebLoginSp(sim.AccessUrl().c_str(), kUser, kPassword, kAppKey, kAppSecret);
  ASSERT_TRUE(events.WaitCount(3));
  EXPECT_EQ(Codes(events.Take()), (std::vector<int>{ZR_CLOUD_SYNC_SP, ZR_CLOUD_GET_DEVICE_LIST_SP,
                                                    ZR_CLOUD_GET_CAM_LIST_SP}));
  ZRCCloudUpdateDeviceList(R"({"devs":[{"dev_id":"D-1","dev_user":"u","dev_pass":"p"}]})");
  ZRCCloudSyncSp();
  ASSERT_TRUE(events.WaitCount(2));
  auto sync = events.Take();
  // The upload's reply gave the new serial, so the sync finds nothing changed.
  ASSERT_EQ(Codes(sync), (std::vector<int>{ZR_CLOUD_UPDATE_DEVICE_LIST, ZR_CLOUD_SYNC_SP}));
  EXPECT_EQ(sync[0].status, 0);
  EXPECT_EQ(sync[1].status, 0);
  EXPECT_EQ(Int(sim.Control("{}").get(), "devs_sn"), 2);
}

TEST_F(LibraryCloud, SessionQueryUsesTheAccessUrlItIsGiven) {
  ZRCGetDeviceAccoutWithSession("S-1", sim.AccessUrl().c_str());
  ASSERT_TRUE(events.WaitCount(1));
  auto got = events.Take();
  EXPECT_EQ(got[0].code, ZR_CLOUD_DEVICE_ACCOUNT_WITH_SESSION);
  EXPECT_EQ(got[0].status, 0);
  EXPECT_EQ(Str(Parse(got[0].data).get(), "dev_user"), "shared-user");
  EXPECT_TRUE(True(sim.Requests("c2s.get_dev_account_sessionid").at(0).get(), "path_ok"));
}

TEST_F(LibraryCloud, UnInitDuringASlowRequestReturnsWhenItEnds) {
  sim.Fault("c2s.get_access_url", R"({"delay_ms": 1500})");
  ZRCCloudWebLogin(sim.UserApiUrl().c_str(), kUser, kPassword, kAppKey, kAppSecret);
  ASSERT_TRUE(sim.WaitRequests("c2s.get_access_url", 1, 10));
  // Stopping cancels the request in progress (it sees the mark at its next
  // wait, at least once a second): UnInit returns without waiting for the
  // server's answer, and leaves no thread behind.
  const auto start = Clock::now();
  ZRCliUnInit();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
  zrtest::WaitUntil([&] { return zrtest::ProcessThreadCount() <= threads_before; }, 5000);
  EXPECT_EQ(zrtest::ProcessThreadCount(), threads_before);
  // Nothing of before the stop is delivered after a restart: the next event
  // is the next command's.
  ZRCliInit();
  ZRCCloudUserCheck("after");
  EXPECT_TRUE(events.WaitCount(1));
  EXPECT_EQ(Codes(events.Take()), std::vector<int>{ZR_CLOUD_USER_CHECK});
}

// ZRCliUnInit from a cloud event while results and commands wait behind it:
// once it has returned, nothing more is delivered.
TEST_F(LibraryCloud, UnInitFromACloudEventEndsTheDelivery) {
  StopWatch watch{&events, [] { ZRCliUnInit(); }};
  ZRCliSetCallback(&StopWatch::Callback, &watch);
  ZRCCloudWebLogin(sim.UserApiUrl().c_str(), kUser, kPassword, kAppKey, kAppSecret);
  for (int i = 0; i < 40; ++i) ZRCCloudGetPicVcode();
  ASSERT_TRUE(watch.DeliveryEnded());
  ZRCliInit();
  ZRCCloudUserCheck("after");
  EXPECT_TRUE(events.WaitCount(1));
  ZRCliSetCallback(&Events::Callback, &events);
  EXPECT_EQ(Codes(events.Take()), std::vector<int>{ZR_CLOUD_USER_CHECK});
}

}  // namespace
