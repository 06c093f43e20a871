// The NAT-server client against the simulated servers on 127.0.0.2 and
// 127.0.0.3, each on a port the system picks.
#include <gtest/gtest.h>

#include <cstring>

#include "cloud/p2p/nat_client.h"
#include "cloud/p2p/p2p.h"
#include "cloud/p2p/p2p_test.h"
#include "cloud/p2p/peer_messages.h"
#include "cloud/p2p/server_messages.h"
#include "cloud/p2p/tea.h"
#include "cloud/p2p/wire.h"
#include "tests/integration/p2p_forward_env.h"
#include "tests/integration/p2p_test_env.h"

namespace {

using namespace p2ptest;

class ServerClient : public ::testing::Test {
protected:
  void SetUp() override {
    p2p::test::SetLocalAddresses("");  // nothing but loopback leaves the tests
    p2p::test::SetTimeScale(10);
    log_ = TempLog("nat");
  }
  void TearDown() override {
    p2p_udp_stop();
    server_.Stop();
    camera_.Stop();
    p2p::test::SetTimeScale(1);
    std::remove(log_.c_str());
  }
  void StartServers(std::vector<std::string> extra, const char* scale = "10",
                    const char* servers = "127.0.0.2:0,127.0.0.3:0") {
    std::vector<std::string> args = {"--servers", servers, "--log", log_, "--time-scale", scale};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(server_.Start("tools/p2psim/nat_server.py", args, 10));
    server_port_ = FirstServerPort(server_.port());
    ASSERT_GT(server_port_, 0);
  }
  void StartClient() {
    callbacks_ = recorder_.Callbacks();
    ASSERT_EQ(p2p_udp_start("127.0.0.2", server_port_, nullptr, 0, &callbacks_), 1);
  }
  // Datagrams to the client are read in order: a keepalive answer pushed by
  // the server with an interval of its own, once taken, follows everything
  // that reached the client's socket before it.
  void HeardAfter() {
    const int interval = p2p::nat().keepalive_interval.load() == 17 ? 19 : 17;
    Control(server_.port(), R"({"push": {"kind": "keepalive_answer", "to": ")" + OwnId() +
                                R"(", "interval": )" + std::to_string(interval) + "}}");
    ASSERT_TRUE(WaitFor([interval] { return p2p::nat().keepalive_interval.load() == interval; }, 5000))
        << "the server's keepalive answer was not taken";
  }
  std::string FirstServer() const { return "127.0.0.2:" + std::to_string(server_port_); }
  std::string OwnId() {
    char id[100];
    p2p_own_id(id, sizeof id);
    return id;
  }

  zrtest::SimProcess server_, camera_;
  int server_port_ = 0;
  std::string log_;
  Recorder recorder_;
  p2p_session_callbacks callbacks_;
};

TEST_F(ServerClient, RegistersAndMakesItsIdOnce) {
  StartServers({});
  EXPECT_EQ(p2p_server_state(), -1);
  // Silent servers hold the client at "started" while that is checked.
  Control(server_.port(), R"({"faults": {"silent": true}})");
  StartClient();
  EXPECT_EQ(p2p_server_state(), 0);
  Control(server_.port(), R"({"faults": {"silent": null}})");
  ASSERT_TRUE(WaitFor([] { return p2p_server_state() == 1; }, 10000));
  const std::string id = OwnId();
  EXPECT_EQ(id.size(), 32u);
  // The server knows the client under that id, from its 1021.
  EXPECT_NE(Control(server_.port(), "{}").find("\"" + id + "\""), std::string::npos);
  // Both servers answered pings; the id stays the one the first answer made.
  // (The second answer is counted after it was handled, under the same lock.)
  ASSERT_TRUE(WaitFor([] { return p2p::nat().answers.load() == 2; }, 5000));
  EXPECT_EQ(OwnId(), id);
  // Two servers seeing the same port over loopback: the probe's first socket is answered.
  ASSERT_TRUE(WaitFor([] { return p2p_nat_type() != 0; }, 5000));
  EXPECT_EQ(p2p_nat_type(), 2);
  p2p_udp_stop();
  EXPECT_EQ(p2p_server_state(), -1);
}

TEST_F(ServerClient, NatTypeFromTheServerTable) {
  struct Case {
    const char* servers;
    std::vector<std::string> args;
    int nat_type;
  };
  const Case cases[] = {
      {"127.0.0.2:0", {}, -1},                                           // a single server cannot tell
      {"127.0.0.2:0,127.0.0.3:0", {"--port-offset", "127.0.0.3=7"}, 5},  // two servers saw different ports
  };
  for (const Case& c : cases) {
    StartServers(c.args, "10", c.servers);
    StartClient();
    EXPECT_TRUE(WaitFor([] { return p2p_nat_type() != 0; }, 8000)) << c.nat_type;
    EXPECT_EQ(p2p_nat_type(), c.nat_type);
    EXPECT_TRUE(WaitFor([] { return p2p_server_state() == 1; }, 8000));
    p2p_udp_stop();
    server_.Stop();
  }
}

TEST_F(ServerClient, EmptyListIsAskedForAgainButNotAtOnce) {
  StartServers({}, "1");
  p2p::test::SetTimeScale(1);
  Control(server_.port(), R"({"faults": {"empty_list": {"times": 1}}})");
  StartClient();
  ASSERT_TRUE(WaitFor([] { return p2p::nat().answers.load() >= 1; }, 8000));
  const auto requests = LogLines(log_, {"\"command\": 5001"});
  ASSERT_EQ(requests.size(), 2u);
  const double first = std::stod(requests[0].substr(requests[0].find("\"t\": ") + 5));
  const double second = std::stod(requests[1].substr(requests[1].find("\"t\": ") + 5));
  EXPECT_GE(second - first, 1.9);
  EXPECT_LT(second - first, 4.5);
}

TEST_F(ServerClient, LoginAnswerOlderThanTenSecondsIsIgnored) {
  StartServers({});
  // The key is set after the start (the start clears it): the servers stay
  // silent until then, or the client's first keepalive could be the keyless one.
  Control(server_.port(), R"({"faults": {"login_age": 11, "silent": true}})");
  p2p_udp_start("127.0.0.2", server_port_, nullptr, 0, nullptr);
  p2p_set_access_key("access-key-1");
  Control(server_.port(), R"({"faults": {"silent": null}})");
  ASSERT_TRUE(WaitFor([this] { return LogLines(log_, {"\"command\": 1012"}).size() >= 2; }, 10000));
  EXPECT_EQ(p2p_server_state(), 0);
  EXPECT_TRUE(LogLines(log_, {"\"command\": 1021"}).empty());  // the key picks the login form
  Control(server_.port(), R"({"faults": {"login_age": 3}})");
  EXPECT_TRUE(WaitFor([] { return p2p_server_state() == 1; }, 10000));
  Control(server_.port(), R"({"faults": {"login_refuse": true}})");
  p2p::nat().last_ack_s.store(1);  // due again at once
  EXPECT_TRUE(WaitFor([] { return p2p_server_state() == -2; }, 10000));
}

TEST_F(ServerClient, OnlyKnownServersAreHeard) {
  // Keepalives 12 s apart: no answer of the server's own to a keepalive comes
  // in during the check below and takes its interval back.
  StartServers({"--keepalive-interval", "120"});
  StartClient();
  ASSERT_TRUE(WaitFor([] { return p2p_server_state() == 1; }, 10000));
  const std::string id = OwnId();
  const uint16_t client_port = p2p::nat().local_port;
  const int outsider = OutsiderSocket("127.0.0.9");
  ASSERT_GE(outsider, 0);
  uint8_t set_id[104] = {};
  p2p::put_header(set_id, p2p::kSetId);
  std::strcpy(reinterpret_cast<char*>(set_id + 4), "spoofed-id");
  uint8_t refused[p2p::kLoginAnswerSize] = {};
  p2p::put_header(refused, p2p::kLoginAnswer);
  uint8_t turn_off[p2p::kCheckedAnswerSize] = {};
  p2p::put_header(turn_off, p2p::kRegisterAnswer);
  p2p::put_u32(turn_off + 12, 5);
  p2p::put_text(turn_off + 16, 24, "5");
  p2p::tea_encrypt_body(turn_off + 16, 24, turn_off);
  for (int i = 0; i < 3; ++i) {
    SendTo(outsider, set_id, sizeof set_id, "127.0.0.1", client_port);
    SendTo(outsider, refused, sizeof refused, "127.0.0.1", client_port);
    SendTo(outsider, turn_off, sizeof turn_off, "127.0.0.1", client_port);
  }
  // Nothing marks "ignored": a keepalive answer from the server, queued behind
  // the outsider's datagrams on the client's socket, shows they were read.
  HeardAfter();
  EXPECT_EQ(OwnId(), id);
  EXPECT_EQ(p2p_server_state(), 1);
  close(outsider);
  // The same 1015 from the server itself turns the keepalive off; a 1007 sets the id.
  Control(server_.port(), R"({"push": {"kind": "set_id", "to": ")" + id + R"(", "id": "server-given"}})");
  EXPECT_TRUE(WaitFor([this] { return OwnId() == "server-given"; }, 3000));
  Control(server_.port(), R"({"push": {"kind": "register_answer", "to": ")" + id +
                              R"(", "flag": 0, "interval": 600, "check": 5}})");
  EXPECT_TRUE(WaitFor([] { return p2p_server_state() == -3; }, 3000));
}

TEST_F(ServerClient, ReportGoesOutOnceTheServerAsksForIt) {
  // The report port is the library's fixed one, so the listener takes an
  // address no other test sends reports to.
  setenv("ZRONVIF_P2P_REPORT_SERVER", "127.0.0.61", 1);
  // Keepalives 12 s apart, for the check of nothing changed below.
  StartServers({"--report", "127.0.0.61:8000", "--keepalive-interval", "120"});
  StartClient();
  ASSERT_TRUE(WaitFor([] { return p2p_server_state() == 1; }, 10000));
  const std::string id = OwnId();
  EXPECT_TRUE(LogLines(log_, {"\"event\": \"report\""}).empty());
  // A wrong check value changes nothing; the right one turns incoming sessions off and asks for reports.
  Control(server_.port(), R"({"push": {"kind": "report_answer", "to": ")" + id +
                              R"(", "flag": 0, "interval": 10, "check": 7, "text": "8"}})");
  // Nothing marks "changed nothing": a keepalive answer the server sends
  // after it shows the wrong one was read.
  HeardAfter();
  EXPECT_EQ(p2p::nat().accept_incoming.load(), 1);
  Control(server_.port(), R"({"push": {"kind": "report_answer", "to": ")" + id +
                              R"(", "flag": 0, "interval": 10, "check": 7}})");
  ASSERT_TRUE(WaitFor([this] { return !LogLines(log_, {"\"event\": \"report\""}).empty(); }, 5000));
  EXPECT_EQ(p2p::nat().accept_incoming.load(), 0);
  const auto report = LogLines(log_, {"\"event\": \"report\""});
  EXPECT_NE(report[0].find(id + "|127.0.0.2|127.0.0.2|" + std::to_string(server_port_)), std::string::npos)
      << report[0];
  unsetenv("ZRONVIF_P2P_REPORT_SERVER");
}

TEST_F(ServerClient, ClockGoingBackSendsTheKeepaliveAgain) {
  StartServers({});
  StartClient();
  ASSERT_TRUE(WaitFor([] { return p2p_server_state() == 1; }, 10000));
  const size_t sent = LogLines(log_, {"\"command\": 1021"}).size();
  // The next keepalive is 3 s away (30 s scaled); a clock set back makes it due now.
  p2p::test::SetWallClockOffset(-3600 * 1000);
  EXPECT_TRUE(WaitFor([&] { return LogLines(log_, {"\"command\": 1021"}).size() > sent; }, 1500));
  EXPECT_EQ(p2p_server_state(), 1);
  p2p::test::SetWallClockOffset(0);
}

TEST_F(ServerClient, QueryPeerAnswers) {
  std::atomic<int> run{1};
  char address[36];
  unsigned port = 0;
  EXPECT_EQ(p2p_query_peer("CAM0001", 1, &run, nullptr, 0, address, sizeof address, &port), -2);
  StartServers({"--peer-info", "hello"});
  ASSERT_TRUE(camera_.Start("tools/p2psim/camera_peer.py",
                            {"--bind", "127.0.0.5", "--server", FirstServer(), "--time-scale", "10"}, 10));
  StartClient();
  ASSERT_TRUE(WaitFor([] { return p2p_server_state() == 1; }, 10000));
  ASSERT_TRUE(WaitFor([this] { return Control(server_.port(), "{}").find("CAM0001") != std::string::npos; }, 5000));
  uint8_t info[16] = {};
  EXPECT_EQ(p2p_query_peer("CAM0001", 2, &run, info, sizeof info, address, sizeof address, &port), 1);
  EXPECT_STREQ(address, "127.0.0.5");
  EXPECT_GT(port, 0u);
  EXPECT_EQ(std::memcmp(info, "hello", 5), 0);
  EXPECT_EQ(p2p_query_peer("NOBODY", 2, &run, nullptr, 0, address, sizeof address, &port), 0);
  Control(server_.port(), R"({"faults": {"query_wrong": {"times": 1}}})");
  EXPECT_EQ(p2p_query_peer("CAM0001", 2, &run, nullptr, 0, address, sizeof address, &port), -1);
  Control(server_.port(), R"({"faults": {"silent": true}})");
  EXPECT_EQ(p2p_query_peer("CAM0001", 1, &run, nullptr, 0, address, sizeof address, &port), -1);
}

}  // namespace
