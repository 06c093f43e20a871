// Devices whose camera misbehaves at the HTTP level: a reply trickled a byte
// at a time, a body without end, silence after the head, a Content-Length
// of a terabyte, a close in the middle of the body, an entity blow-up. Each
// device ends its exchange in bounded time the documented way, its memory
// stays flat, it leaves no connection open behind, and the other devices go
// on as if nothing happened.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/device_layer_test.h"
#include "tests/support/hostile_http_server.h"
#include "tests/support/test_env.h"

namespace {

using zrtest::DevEvent;
using zrtest::HostileHttpServer;
using zrtest::HostileRule;
using zrtest::HttpMisdeed;

class DeviceHostileHttp : public zrtest::DeviceLayerTest {
protected:
  void TearDown() override {
    DeviceLayerTest::TearDown();
    for (auto& server : servers_) server->Stop();
  }

  // A camera that misbehaves as the rules say and otherwise answers as the
  // simulated camera `fair` does.
  HostileHttpServer& StartHostile(const zrtest::SimCam& fair, std::vector<HostileRule> rules) {
    servers_.push_back(std::make_unique<HostileHttpServer>(static_cast<uint16_t>(fair.port()),
                                                           std::move(rules)));
    EXPECT_TRUE(servers_.back()->ok());
    return *servers_.back();
  }
  void Release(ZRHandle h) {
    ONVIF_EASY_ReleaseDevConnect(h);
    Forget(h);
  }

  std::vector<std::unique_ptr<HostileHttpServer>> servers_;
};

// Expanded, the entity blow-up takes some 3 GB; threads under a sanitizer
// take a few hundred MB of their own.
constexpr long kFlatMemoryKb = 512 * 1024;

std::vector<int> StatusesOf(const std::vector<DevEvent>& events, int code) {
  std::vector<int> statuses;
  for (const DevEvent& e : events)
    if (e.code == code) statuses.push_back(e.status);
  return statuses;
}

TEST_F(DeviceHostileHttp, ConfigurationOutlastsEachMisdeedOnce) {
  // A reply the asynchronous layer cannot finish, or none at all, is
  // reported ("retry cmd", -1) when the request's timer runs out, as a reply
  // that finishes but cannot be read is, and asked again.
  struct Case {
    HostileRule rule;
    int code;
    std::vector<int> statuses;  // of the operation's events, in order
  } cases[] = {
      {{"GetCapabilities", HttpMisdeed::kTrickle, 50}, 1003, {-1, 200}},
      {{"GetVideoSources", HttpMisdeed::kEndlessBody, 20}, 10301, {-1, 200}},
      {{"GetVideoEncoderConfigurations", HttpMisdeed::kStallAfterHead}, 10501, {-1, 200}},
      {{"GetVideoSourceConfigurations", HttpMisdeed::kHugeLength}, 10502, {-1, 200}},
      {{"GetProfiles", HttpMisdeed::kCloseMidBody}, 10202, {-1, 200}},
      {{"GetServiceCapabilities", HttpMisdeed::kEntityBomb}, 1002, {-1, 200}},
      {{"GetServices", HttpMisdeed::kSilence}, 1001, {-1, 200}},
  };
  zrtest::SimCam& cam = StartCam();
  const int fds_before = zrtest::ProcessFdCount();
  const long peak_before = zrtest::ProcessPeakRssKb();
  std::vector<ZRHandle> hostile;
  for (const Case& c : cases) {
    hostile.push_back(OpenPort(StartHostile(cam, {c.rule}).port()));
    ASSERT_NE(hostile.back(), 0);
  }
  const ZRHandle fair = Open(cam);
  ASSERT_NE(fair, 0);

  // The fair device is not held up by the others.
  ASSERT_TRUE(log_.WaitCode(fair, 80001, 30000));
  EXPECT_EQ(ONVIF_EASY_GetVideoSourceCount(fair), 2);
  for (size_t i = 0; i < hostile.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(zrtest::HttpMisdeedName(c.rule.misdeed));
    ASSERT_TRUE(log_.WaitCode(hostile[i], 80001, 60000));
    EXPECT_EQ(servers_[i]->asked(c.rule.op), 2);
    EXPECT_EQ(servers_[i]->misdeeds(), 1);
    EXPECT_EQ(servers_[i]->relay_failures(), 0);
    EXPECT_EQ(StatusesOf(log_.Of(hostile[i]), c.code), c.statuses);
    EXPECT_EQ(ONVIF_EASY_GetVideoSourceCount(hostile[i]), 2);
  }
  for (size_t i = 0; i < hostile.size(); ++i) {
    Release(hostile[i]);
    // Every connection the device opened, the misdeed's included, is closed.
    EXPECT_TRUE(servers_[i]->WaitAllClosed(5000)) << zrtest::HttpMisdeedName(cases[i].rule.misdeed);
    servers_[i]->Stop();
  }
  Release(fair);
  EXPECT_EQ(zrtest::ProcessFdCount(), fds_before);
  // An endless body, a terabyte announced and an entity blow-up cost nothing.
  EXPECT_LT(zrtest::ProcessPeakRssKb() - peak_before, kFlatMemoryKb);
}

// The move runs on the caller's thread and holds every device while it
// waits: a reply must come whole within bounded time, or the move fails.
// One test a misdeed, so that their waits run side by side.
struct MoveCase {
  HostileRule rule;
  int result;
};

class DeviceHostileHttpMove : public DeviceHostileHttp, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(DeviceHostileHttpMove, PtzMoveEndsInBoundedTime) {
  const MoveCase& c = GetParam();
  zrtest::SimCam& cam = StartCam();
  const ZRHandle fair = Open(cam);
  ASSERT_NE(fair, 0);
  ASSERT_TRUE(log_.WaitCode(fair, 80001, 30000));
  const long peak_before = zrtest::ProcessPeakRssKb();
  HostileHttpServer& server = StartHostile(cam, {c.rule});
  const size_t from = log_.Size();
  const ZRHandle h = OpenPort(server.port());
  ASSERT_NE(h, 0);
  ASSERT_TRUE(log_.WaitCode(h, 80001, 30000, from));
  std::future<int> move = std::async(std::launch::async, [h] { return ONVIF_EASY_PTZCtrl(h, 0, 0, 3, 50); });
  if (move.wait_for(std::chrono::seconds(40)) != std::future_status::ready) {
    ADD_FAILURE() << "the move still waits for the camera";
    server.Stop();  // the move then fails and its thread ends
    move.get();
    Release(h);
    return;
  }
  EXPECT_EQ(move.get(), c.result);
  EXPECT_EQ(server.misdeeds(), 1);
  // The camera answers the next move as it should; the other device too.
  EXPECT_EQ(ONVIF_EASY_PTZCtrl(h, 0, 0, 3, 50), 0);
  EXPECT_EQ(ONVIF_EASY_PTZCtrl(fair, 0, 0, 0, 0), 0);
  Release(h);
  EXPECT_TRUE(server.WaitAllClosed(5000));
  server.Stop();
  EXPECT_LT(zrtest::ProcessPeakRssKb() - peak_before, kFlatMemoryKb);
}

INSTANTIATE_TEST_SUITE_P(
    Misdeeds, DeviceHostileHttpMove,
    ::testing::Values(MoveCase{{"ContinuousMove", HttpMisdeed::kTrickle, 60}, -1},
                      MoveCase{{"ContinuousMove", HttpMisdeed::kEndlessBody, 50, "4194304"}, -1},
                      MoveCase{{"ContinuousMove", HttpMisdeed::kEndlessBody, 20}, -1},
                      MoveCase{{"ContinuousMove", HttpMisdeed::kStallAfterHead}, -1},
                      MoveCase{{"ContinuousMove", HttpMisdeed::kHugeLength}, -1},
                      MoveCase{{"ContinuousMove", HttpMisdeed::kCloseMidBody}, -1},
                      // The move's answer is never parsed: the blow-up is never expanded.
                      MoveCase{{"ContinuousMove", HttpMisdeed::kEntityBomb}, 0}),
    [](const ::testing::TestParamInfo<MoveCase>& info) {
      const HostileRule& r = info.param.rule;
      return std::string(zrtest::HttpMisdeedName(r.misdeed)) + (r.length.empty() ? "" : "_announced");
    });

}  // namespace
