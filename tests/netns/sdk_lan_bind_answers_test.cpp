// LAN bind answers through the exports, from cameras in a namespace of the
// test's own: a camera answering "res" -99 is reported like any other, and
// the bind's window goes on, so a camera answering later is reported too.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "include/ZROnvif.h"
#include "tests/support/event_log.h"
#include "tests/support/hostile_lan_device.h"
#include "tests/support/netns.h"
#include "tests/support/needs.h"
#include "tests/support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(LanBindAnswers, EveryAnswerIsReportedMinus99Included) {
  const std::string why = zrtest::NetnsUnavailable();
  ZR_SKIP_MISSING_IF(!why.empty()) << why;
  zrtest::NetnsLan lan("c2dn", {"10.96.0.1"}, {"10.96.0.2"});
  ASSERT_TRUE(lan.ok());
  zrtest::HostileLanDevice refusing(lan.far_ns(), "LANCAM-A", -99, 0);
  zrtest::HostileLanDevice late(lan.far_ns(), "LANCAM-B", 200, 1500);
  ASSERT_TRUE(refusing.ok() && late.ok());
  zrtest::EventLog events;
  ASSERT_TRUE(zrtest::InNetns(lan.near_ns(), [&] {
    ZRCliInit();
    // A session login is ready at once; nothing needs to answer it here.
    ZRCCloudWebLoginSp("http://127.0.0.1:9/webapi/access/a1", "alice", "wonder", "key", "secret");
    ZRCliSetCallback(zrtest::EventLog::Callback, &events);
    ZRCCloudBindUserBroadcast("DEV-42", "porch", "admin", "secret");
    // Both answers, or the bind's 5-second window and a margin.
    zrtest::WaitUntil([&] { return events.WithCode(0x10000019).size() >= 2; }, 7000);
    ZRCCloudLoginOut();
    ZRCliSetCallback(nullptr, nullptr);
    ZRCliUnInit();
  }));
  EXPECT_EQ(refusing.answered(), 1);
  EXPECT_EQ(late.answered(), 1);
  const auto binds = events.WithCode(0x10000019);
  ASSERT_EQ(binds.size(), 2u);
  EXPECT_EQ(binds[0].status, -99);
  EXPECT_EQ(binds[1].status, 200);
  for (const auto& e : binds) EXPECT_EQ(e.data, "DEV-42");
}

}  // namespace
