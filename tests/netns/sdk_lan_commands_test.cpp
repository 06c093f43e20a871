// Device commands on the local network, through the exports: the library in
// one namespace, simulated cameras answering on port 60321 in another, joined
// by a veth pair with multicast routed over it (all made by the test).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud_result.h"
#include "include/ZROnvif.h"
#include "tests/support/event_log.h"
#include "tests/support/netns.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_env.h"
#include "tests/support/needs.h"
#include "tests/support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;
using zrtest::WaitUntil;
constexpr char kLanToken[] = "LanT0kenForTests";
// An event no command reports: queued behind the answers, see AwaitDelivered.
constexpr int kMarkerEvent = 0x7e7e0001;

// tools/p2psim/lan_device.py in a namespace, until destroyed.
class LanCamera {
public:
  // A silent camera logs every request and answers none; `answer_to` is
  // "unicast" (the sender) or "group" (239.255.255.255:60321).
  LanCamera(const std::string& ns, const std::string& id, const std::string& log, bool silent = false,
            const std::string& answer_to = "unicast") {
    const std::string script = std::string(ZR_SOURCE_DIR) + "/tools/p2psim/lan_device.py";
    std::vector<std::string> args = {"/usr/bin/ip", "netns", "exec", ns, "/usr/bin/python3", script, "--peer-id", id,
                                     "--lan-token", kLanToken, "--log", log, "--answer-to", answer_to};
    if (silent) args.push_back("--silent");
    std::string line;
    pid_ = zrtest::StartChildForLine(args, 1, false, 15, &line);
    ready_ = pid_ > 0 && line.rfind("READY", 0) == 0;
  }
  ~LanCamera() { zrtest::StopChild(pid_); }
  bool ready() const { return ready_; }

private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

using Event = zrtest::LoggedEvent;
using Events = zrtest::EventLog;

class LanCommands : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string why = zrtest::NetnsUnavailable();
    ZR_SKIP_MISSING_IF(!why.empty()) << why;
    log_ = "/tmp/zr-lan-" + std::to_string(getpid()) + ".jsonl";
    std::remove(log_.c_str());
    setenv("ZRONVIF_C2D_LAN_TOKEN", kLanToken, 1);
  }
  void TearDown() override {
    unsetenv("ZRONVIF_C2D_LAN_TOKEN");
    std::remove(log_.c_str());
  }
  size_t LogCount(const std::string& part) {
    std::ifstream in(log_);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) n += line.find(part) != std::string::npos;
    return n;
  }
  // After the cameras logged `requests` lines of `part`: the threads that
  // were not there in `before` (the one running the command's window among
  // them, as it sent the request) have ended, so every answer is queued.
  void AwaitWindowEnd(const std::set<pid_t>& before, const std::string& part, size_t requests) {
    ASSERT_TRUE(WaitUntil([&] { return LogCount(part) >= requests; }, 10000)) << part;
    std::set<pid_t> started;
    for (pid_t id : zrtest::ThreadIds())
      if (!before.count(id)) started.insert(id);
    ASSERT_FALSE(started.empty());
    ASSERT_TRUE(WaitUntil([&] { return zrtest::ThreadsGone(started); }, 15000))
        << part << ": the window never ended";
  }
  // Every answer queued so far has been handed to the application (or
  // dropped, without a callback): a marker queued behind them was taken, and
  // the delivery thread takes one result after the other.
  static void AwaitDelivered() {
    cloud_result_callback(nullptr, 0, kMarkerEvent, 0, 0, nullptr, 0);
    ASSERT_TRUE(WaitUntil([] { return cloud_result_queue().size() == 0; }, 10000));
  }
  std::string log_;
};

// Cameras answer the sender or the group; either answer is heard, and the
// library's own request, which multicast loops back to it, is no answer.
TEST_F(LanCommands, SearchReportsEveryAnsweringCamera) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"unicast"}, {"unicast", "unicast"}, {"group"}, {"unicast", "group"}};
  for (const auto& answers : cases) {
    const int cameras = static_cast<int>(answers.size());
    std::string trace = "cameras answering:";
    for (const std::string& a : answers) trace += " " + a;
    SCOPED_TRACE(trace);
    zrtest::NetnsLan lan("c2ds", {"10.93.0.1"}, {"10.93.0.2"});
    ASSERT_TRUE(lan.ok());
    std::vector<std::unique_ptr<LanCamera>> cams;
    for (int i = 0; i < cameras; ++i) {
      cams.push_back(std::make_unique<LanCamera>(lan.far_ns(), "LANCAM" + std::to_string(i), log_, false, answers[i]));
      ASSERT_TRUE(cams.back()->ready());
    }
    // Shows the search went out, whatever the number of answering cameras.
    LanCamera witness(lan.far_ns(), "LANWITNESS", log_, true);
    ASSERT_TRUE(witness.ready());
    Events events;
    ASSERT_TRUE(zrtest::InNetns(lan.near_ns(), [&] {
      ZRCliInit();
      ZRCliSetCallback(Events::Callback, &events);
      const std::set<pid_t> before = zrtest::ThreadIds();
      const size_t logged = LogCount("c2d.search");  // by the cases before
      ZRCSearchLocalDevice_P2P_ONVIF();
      AwaitWindowEnd(before, "c2d.search", logged + static_cast<size_t>(cameras) + 1);
      AwaitDelivered();
      ZRCliSetCallback(nullptr, nullptr);  // the events outlive no test
      ZRCliUnInit();
    }));
    const auto found = events.WithCode(0x10000017);
    EXPECT_EQ(found.size(), static_cast<size_t>(cameras));
    for (int i = 0; i < cameras; ++i) {
      bool seen = false;
      for (const Event& e : found) seen = seen || (e.status == 2 && e.data.find("LANCAM" + std::to_string(i)) != std::string::npos);
      EXPECT_TRUE(seen) << i;
    }
  }
}

TEST_F(LanCommands, BindGivesOneEventPerAnswerAndCanBeRepeated) {
  zrtest::NetnsLan lan("c2db", {"10.94.0.1"}, {"10.94.0.2"});
  ASSERT_TRUE(lan.ok());
  LanCamera a(lan.far_ns(), "LANCAM0", log_), b(lan.far_ns(), "LANCAM1", log_);
  ASSERT_TRUE(a.ready() && b.ready());
  Events events;
  ASSERT_TRUE(zrtest::InNetns(lan.near_ns(), [&] {
    ZRCliInit();
    // A session login is ready at once; nothing needs to answer it here.
    ZRCCloudWebLoginSp("http://127.0.0.1:9/webapi/access/a1", "alice", "wonder", "key", "secret");
    // Each bind runs its whole window (a second one meanwhile is refused),
    // and its answers are delivered or dropped, before the next.
    size_t requests = 0;
    const auto bind = [&](const char* id) {
      const std::set<pid_t> before = zrtest::ThreadIds();
      ZRCCloudBindUserBroadcast(id, "porch", "admin", "secret");
      requests += 2;
      AwaitWindowEnd(before, "c2d.bind_user", requests);
      AwaitDelivered();
    };
    for (bool with_callback : {true, false}) {
      ZRCliSetCallback(with_callback ? Events::Callback : nullptr, &events);
      bind("DEV-42");
    }
    ZRCliSetCallback(Events::Callback, &events);
    bind("DEV-43");
    ZRCCloudLoginOut();
    ZRCliSetCallback(nullptr, nullptr);
    ZRCliUnInit();
  }));
  const auto binds = events.WithCode(0x10000019);
  ASSERT_EQ(binds.size(), 4u);  // two cameras, two binds with a callback
  for (size_t i = 0; i < binds.size(); ++i) {
    EXPECT_EQ(binds[i].status, 200);
    EXPECT_EQ(binds[i].data, i < 2 ? "DEV-42" : "DEV-43");
  }
  EXPECT_EQ(LogCount("\"k_ok\": true"), 6u);  // three binds reached both cameras
  EXPECT_EQ(LogCount("\"k_ok\": false"), 0u);
}

TEST_F(LanCommands, BindAnswersToTheSenderAndToTheGroupAreBothReported) {
  zrtest::NetnsLan lan("c2dg", {"10.97.0.1"}, {"10.97.0.2"});
  ASSERT_TRUE(lan.ok());
  LanCamera a(lan.far_ns(), "LANCAM0", log_, false, "unicast"), b(lan.far_ns(), "LANCAM1", log_, false, "group");
  ASSERT_TRUE(a.ready() && b.ready());
  Events events;
  ASSERT_TRUE(zrtest::InNetns(lan.near_ns(), [&] {
    ZRCliInit();
    ZRCCloudWebLoginSp("http://127.0.0.1:9/webapi/access/a1", "alice", "wonder", "key", "secret");
    ZRCliSetCallback(Events::Callback, &events);
    const std::set<pid_t> before = zrtest::ThreadIds();
    ZRCCloudBindUserBroadcast("DEV-42", "porch", "admin", "secret");
    AwaitWindowEnd(before, "c2d.bind_user", 2);
    AwaitDelivered();
    ZRCCloudLoginOut();
    ZRCliSetCallback(nullptr, nullptr);
    ZRCliUnInit();
  }));
  const auto binds = events.WithCode(0x10000019);
  ASSERT_EQ(binds.size(), 2u);
  for (const Event& e : binds) {
    EXPECT_EQ(e.status, 200);
    EXPECT_EQ(e.data, "DEV-42");
  }
}

TEST_F(LanCommands, UnInitDuringASearchOrBindLeavesNoThread) {
  zrtest::NetnsLan lan("c2du", {"10.95.0.1"}, {"10.95.0.2"});
  ASSERT_TRUE(lan.ok());
  // Its log shows both windows running: each sends its request first.
  LanCamera witness(lan.far_ns(), "LANWITNESS", log_, true);
  ASSERT_TRUE(witness.ready());
  ASSERT_TRUE(zrtest::InNetns(lan.near_ns(), [&] {
    ZRCliInit();
    ZRCliUnInit();
    const int threads = zrtest::ProcessThreadCount();
    ZRCliInit();
    ZRCCloudWebLoginSp("http://127.0.0.1:9/webapi/access/a1", "alice", "wonder", "key", "secret");
    ZRCSearchLocalDevice_P2P_ONVIF();
    ZRCCloudBindUserBroadcast("DEV-42", "porch", "admin", "secret");
    EXPECT_TRUE(WaitUntil([&] { return LogCount("c2d.search") >= 1 && LogCount("c2d.bind_user") >= 1; }, 10000));
    const auto start = Clock::now();
    ZRCliUnInit();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_LE(zrtest::ProcessThreadCount(), threads);
  }));
}

}  // namespace
