// Device commands on the local network, through the exports: the library in
// one namespace, simulated cameras answering on port 60321 in another, joined
// by a veth pair with multicast routed over it (all made by the test).
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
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

// A sender on the cameras' side that is no camera: it hears the library's
// request on the group and then sends what the test gives, from an address
// of its own, to the request's sender or to the group.
class ForeignSender {
public:
  explicit ForeignSender(const std::string& ns) {
    zrtest::InNetns(ns, [this] {
      const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      const int one = 1, zero = 0;
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_port = htons(60321);
      ip_mreq group{};
      inet_pton(AF_INET, "239.255.255.255", &group.imr_multiaddr);
      if (s >= 0 && setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
          bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
          setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) == 0 &&
          setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &zero, sizeof zero) == 0)
        fd_ = s;
      else if (s >= 0)
        close(s);
    });
  }
  ~ForeignSender() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Waits (bounded) for a request of `msg`: its session and its sender.
  bool AwaitRequest(const std::string& msg, std::string* session, sockaddr_in* from, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      socklen_t length = sizeof *from;
      const ssize_t n = recvfrom(fd_, buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr*>(from), &length);
      if (n <= 0) continue;
      buffer[n] = '\0';
      std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_Parse(buffer), cJSON_Delete);
      const cJSON* m = cJSON_GetObjectItemCaseSensitive(json.get(), "msg");
      const cJSON* s = cJSON_GetObjectItemCaseSensitive(json.get(), "sess");
      if (cJSON_IsString(m) && msg == m->valuestring && cJSON_IsString(s) &&
          !cJSON_GetObjectItemCaseSensitive(json.get(), "res")) {
        *session = s->valuestring;
        return true;
      }
    }
    return false;
  }
  void SendTo(const std::string& text, const sockaddr_in& to) {
    sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  void SendToGroup(const std::string& text) {
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(60321);
    inet_pton(AF_INET, "239.255.255.255", &group.sin_addr);
    SendTo(text, group);
  }

private:
  int fd_ = -1;
};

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
    AwaitThreadsEnd(before, part);
  }
  static void AwaitThreadsEnd(const std::set<pid_t>& before, const std::string& part) {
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

class LanExchange : public LanCommands {
protected:
  // Runs a LAN command (`start`, in the library's namespace) while a foreign
  // sender, once it heard the command's request `msg`, sends what `send`
  // gives; the command's events of its whole window.
  static std::vector<Event> ExchangeWithAForeignSender(
      const char* msg, const std::function<void()>& start,
      const std::function<void(ForeignSender&, const std::string&, const sockaddr_in&)>& send);
};

std::vector<Event> LanExchange::ExchangeWithAForeignSender(
    const char* msg, const std::function<void()>& start,
    const std::function<void(ForeignSender&, const std::string&, const sockaddr_in&)>& send) {
  zrtest::NetnsLan lan("c2dx", {"10.98.0.1"}, {"10.98.0.2"});
  EXPECT_TRUE(lan.ok());
  ForeignSender other(lan.far_ns());
  EXPECT_TRUE(other.ok());
  Events events;
  std::atomic<bool> heard{false};
  std::thread sender([&] {
    std::string session;
    sockaddr_in to{};
    if (!other.AwaitRequest(msg, &session, &to, 10000)) return;
    heard.store(true);
    send(other, session, to);
  });
  EXPECT_TRUE(zrtest::InNetns(lan.near_ns(), [&] {
    ZRCliInit();
    ZRCCloudWebLoginSp("http://127.0.0.1:9/webapi/access/a1", "alice", "wonder", "key", "secret");
    ZRCliSetCallback(Events::Callback, &events);
    const std::set<pid_t> before = zrtest::ThreadIds();
    start();
    sender.join();
    EXPECT_TRUE(heard.load()) << "no request heard";
    AwaitThreadsEnd(before, msg);
    AwaitDelivered();
    ZRCCloudLoginOut();
    ZRCliSetCallback(nullptr, nullptr);
    ZRCliUnInit();
  }));
  return events.WithCode(std::string(msg) == "c2d.search" ? 0x10000017 : 0x10000019);
}

// A search reports every answer carrying its session (whatever command it
// names) or none, a hundred sent at once included, and nothing else: no other
// session's answer, no request (another client's, even with this session), no
// other command's answer without the session, and no answer too long for the
// buffer, which is dropped rather than cut.
TEST_F(LanExchange, SearchTakesEveryAnswerOfItsOwnAndNothingElse) {
  const auto events = ExchangeWithAForeignSender(
      "c2d.search", [] { ZRCSearchLocalDevice_P2P_ONVIF(); },
      [](ForeignSender& other, const std::string& sess, const sockaddr_in& to) {
        other.SendToGroup(R"({"msg": "c2d.search", "res": 200, "dev_id": "FOREIGN-1", "sess": "another-session"})");
        other.SendToGroup(R"({"msg": "c2d.search", "sess": ")" + sess + "\"}");
        // A camera that does not echo the session.
        other.SendTo(R"({"msg": "c2d.search", "res": 200, "dev_id": "NO-SESSION"})", to);
        other.SendTo(R"({"msg": "c2d.bind_user", "res": 200, "dev_id": "FOREIGN-3"})", to);
        other.SendTo(R"({"msg": "c2d.bind_user", "res": 200, "dev_id": "OTHER-NAME", "sess": ")" + sess + "\"}", to);
        other.SendTo(R"({"msg": "c2d.search", "res": 200, "dev_id": "FOREIGN-4", "sess": ")" + sess +
                         R"(", "pad": ")" + std::string(1400, 'x') + "\"}",
                     to);
        for (int i = 0; i < 100; ++i)
          other.SendTo(R"({"msg": "c2d.search", "res": 200, "dev_id": "BURST-)" + std::to_string(i) +
                           R"(", "sess": ")" + sess + "\"}",
                       to);
      });
  std::set<std::string> found;
  int without_session = 0, other_name = 0;
  for (const Event& e : events) {
    EXPECT_EQ(e.code, 0x10000017) << e.data;
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.data.find("FOREIGN"), std::string::npos) << e.data;
    without_session += e.data.find("NO-SESSION") != std::string::npos;
    other_name += e.data.find("OTHER-NAME") != std::string::npos;
    found.insert(e.data);
  }
  EXPECT_EQ(without_session, 1);
  EXPECT_EQ(other_name, 1);
  EXPECT_EQ(events.size(), 102u);
  EXPECT_EQ(found.size(), 102u);
}

// A bind reports every answer that may be to its own request: those carrying
// its session (whichever camera answers, whatever command it names), and,
// without one, those naming its device or none; no request and no other
// command's answer without the session. An answer without "res" has status -1.
TEST_F(LanExchange, BindTakesOnlyAnswersToItsOwnRequest) {
  const auto events = ExchangeWithAForeignSender(
      "c2d.bind_user", [] { ZRCCloudBindUserBroadcast("DEV-42", "porch", "admin", "secret"); },
      [](ForeignSender& other, const std::string& sess, const sockaddr_in& to) {
        other.SendToGroup(R"({"msg": "c2d.bind_user", "res": 201, "dev_id": "DEV-77"})");
        other.SendTo(R"({"msg": "c2d.bind_user", "res": 203, "dev_id": "DEV-42", "sess": "another-session"})", to);
        other.SendTo(R"({"msg": "c2d.search", "res": 204, "sess": ")" + sess + "\"}", to);
        other.SendTo(R"({"msg": "c2d.bind_user", "dev_id": "DEV-42", "sess": ")" + sess + "\"}", to);
        other.SendTo(R"({"msg": "c2d.bind_user", "res": 202, "dev_id": "DEV-42"})", to);
        other.SendTo(R"({"msg": "c2d.bind_user", "res": 205, "dev_id": "CAM-9", "sess": ")" + sess + "\"}", to);
        other.SendTo(R"({"msg": "c2d.bind_user", "t_s": 1, "k": "x", "dev_id": "DEV-42", "bind_user": "u",
                         "bind_pass": "p"})",
                     to);
        other.SendTo(R"({"msg": "c2d.search", "res": 206, "dev_id": "DEV-42"})", to);
        other.SendTo(R"({"msg": "c2d.bind_user", "res": 200})", to);
      });
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].status, 204);
  EXPECT_EQ(events[1].status, -1);
  EXPECT_EQ(events[2].status, 202);
  EXPECT_EQ(events[3].status, 205);
  EXPECT_EQ(events[4].status, 200);
  for (const Event& e : events) {
    EXPECT_EQ(e.code, 0x10000019);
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
