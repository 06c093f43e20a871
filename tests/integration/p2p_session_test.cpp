// Peer sessions and reliable messages with the simulated camera peer on
// 127.0.0.5, introduced by the simulated servers (relay on 127.0.0.4).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <numeric>

#include "cloud/p2p/nat_client.h"
#include "cloud/p2p/p2p.h"
#include "cloud/p2p/p2p_test.h"
#include "cloud/p2p/peer_messages.h"
#include "cloud/p2p/wire.h"
#include "tests/integration/p2p_forward_env.h"
#include "tests/integration/p2p_test_env.h"

namespace {

using namespace p2ptest;

constexpr char kCamera[] = "CAM0001";

std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
  std::vector<uint8_t> data(length);
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 8));
  return data;
}

class Session : public ::testing::Test {
protected:
  void SetUp() override {
    p2p::test::SetLocalAddresses("");
    p2p::test::SetTimeScale(10);
    // Reports a server asks for go to loopback.
    setenv("ZRONVIF_P2P_REPORT_SERVER", "127.0.0.6", 1);
    server_log_ = TempLog("server");
    camera_log_ = TempLog("camera");
  }
  void TearDown() override {
    p2p_udp_stop();
    unsetenv("ZRONVIF_P2P_REPORT_SERVER");
    camera_.Stop();
    server_.Stop();
    p2p::test::SetTimeScale(1);
    std::remove(server_log_.c_str());
    std::remove(camera_log_.c_str());
  }
  // Servers, camera (with faults from the start) and a registered client.
  void Start(std::vector<std::string> camera_faults = {}, const std::string& scale = "10") {
    p2p::test::SetTimeScale(std::stod(scale));
    ASSERT_TRUE(server_.Start("tools/p2psim/nat_server.py",
                              {"--servers", "127.0.0.2:0,127.0.0.3:0", "--relay", "127.0.0.4:0", "--log",
                               server_log_, "--time-scale", scale},
                              10));
    server_port_ = FirstServerPort(server_.port());
    ASSERT_GT(server_port_, 0);
    std::vector<std::string> args = {"--bind", "127.0.0.5", "--server", "127.0.0.2:" + std::to_string(server_port_),
                                     "--peer-id", kCamera, "--log", camera_log_, "--time-scale", scale};
    for (const auto& f : camera_faults) {
      args.push_back("--fault");
      args.push_back(f);
    }
    ASSERT_TRUE(camera_.Start("tools/p2psim/camera_peer.py", args, 10));
    callbacks_ = recorder_.Callbacks();
    ASSERT_EQ(p2p_udp_start("127.0.0.2", server_port_, nullptr, 0, &callbacks_), 1);
    ASSERT_TRUE(WaitFor([] { return p2p_server_state() == 1; }, 10000));
    ASSERT_TRUE(WaitFor([this] { return Control(server_.port(), "{}").find(kCamera) != std::string::npos; }, 5000));
  }
  int Connect() {
    const int slot = p2p_connect_peer(kCamera, 1);
    EXPECT_GT(slot, 0);
    // The camera connects on our first keepalive, which may still be on its way.
    EXPECT_TRUE(WaitFor([this] { return Control(camera_.port(), "{}").find("\"connected\": true") != std::string::npos; }, 3000));
    return slot;
  }
  // Sends with acknowledgement and waits for the camera's echo.
  void SendAndExpectEcho(int slot, const std::vector<uint8_t>& data, int stream = 5) {
    const size_t before = recorder_.MessageCount();
    ASSERT_EQ(p2p_peer_send(slot, stream, 0, data.data(), static_cast<int>(data.size()), 1),
              static_cast<int>(data.size()));
    ASSERT_TRUE(WaitFor([&] { return recorder_.MessageCount() > before; }, 5000));
    std::lock_guard<std::mutex> guard(recorder_.lock);
    EXPECT_EQ(recorder_.messages.back(), data);
    EXPECT_EQ(recorder_.message_streams.back(), stream);
  }
  // The camera's log lines for the chunks of its last received message.
  std::vector<std::string> ChunksOfLastMessage() {
    const auto delivered = LogLines(camera_log_, {"\"event\": \"delivered\""});
    if (delivered.empty()) return {};
    const long message = Field(delivered.back(), "message");
    std::vector<std::string> out;
    for (const auto& line : LogLines(camera_log_, {"\"event\": \"chunk\""}))
      if (Field(line, "message") == message) out.push_back(line);
    return out;
  }

  zrtest::SimProcess server_, camera_;
  int server_port_ = 0;
  std::string server_log_, camera_log_;
  Recorder recorder_;
  p2p_session_callbacks callbacks_;
};

TEST_F(Session, MessagesTravelAsChunksOfTheirSize) {
  EXPECT_EQ(p2p_connect_peer(kCamera, 0), -1);  // not registered
  Start();
  const int slot = Connect();
  ASSERT_GT(slot, 0);
  p2p_peer_information info{};
  ASSERT_EQ(p2p_peer_info(slot, &info), 1);
  EXPECT_STREQ(info.peer_address, "127.0.0.5");
  EXPECT_EQ(info.relay, 0);
  struct Case {
    size_t length;
    std::vector<long> chunk_sizes;
  };
  const Case cases[] = {
      {10400, {1300, 1300, 1300, 1300, 1300, 1300, 1300, 1300}},
      {1300, {1300}},  // one datagram of 1320 bytes
      {2600, {1300, 1300}},
      {2635, {1300, 1300, 35}},
      {1, {1}},
  };
  uint8_t seed = 1;
  for (const Case& c : cases) {
    SendAndExpectEcho(slot, Pattern(c.length, seed++));
    std::vector<long> sizes;
    for (const auto& line : ChunksOfLastMessage()) sizes.push_back(Field(line, "size"));
    EXPECT_EQ(sizes, c.chunk_sizes) << c.length;
  }
  const auto big = Pattern(10401, 9);
  EXPECT_EQ(p2p_reliable_send(slot, 5, 0, big.data(), 10401, 1, 0), -2);
  EXPECT_EQ(p2p_reliable_send(0, 5, 0, big.data(), 100, 1, 0), -1);
  EXPECT_EQ(p2p_reliable_send(101, 5, 0, big.data(), 100, 1, 0), -1);
  EXPECT_EQ(p2p_peer_info(101, &info), -1);
  // A longer send is cut into messages the session can carry.
  const auto whole = Pattern(25000, 3);
  const size_t before = recorder_.MessageCount();
  EXPECT_EQ(p2p_peer_send(slot, 6, 0, whole.data(), static_cast<int>(whole.size()), 1), 25000);
  std::vector<uint8_t> joined;
  WaitFor([&] {
    std::lock_guard<std::mutex> guard(recorder_.lock);
    joined.clear();
    for (size_t i = before; i < recorder_.messages.size(); ++i)
      joined.insert(joined.end(), recorder_.messages[i].begin(), recorder_.messages[i].end());
    return joined.size() >= whole.size();
  }, 5000);
  EXPECT_EQ(joined, whole);
}

// A slot taken again for a new session numbers its messages from 1 again
// (the camera logs each chunk with its own session's number).
TEST_F(Session, AReusedSlotNumbersItsMessagesFromOne) {
  Start();
  int first_slot = 0;
  for (uint8_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const int slot = Connect();
    ASSERT_GT(slot, 0);
    if (round == 0) first_slot = slot;
    EXPECT_EQ(slot, first_slot);
    SendAndExpectEcho(slot, Pattern(100, round));
    SendAndExpectEcho(slot, Pattern(2000, round));
    p2p_session_close(slot);
    ASSERT_TRUE(WaitFor([&] { return p2p::test::SlotFree(slot); }, 5000));
  }
  std::vector<long> sessions;
  std::map<long, std::vector<long>> messages;  // by the camera's session
  for (const auto& line : LogLines(camera_log_, {"\"event\": \"chunk\""})) {
    const long session = Field(line, "session");
    if (messages.find(session) == messages.end()) sessions.push_back(session);
    auto& numbers = messages[session];
    const long message = Field(line, "message");
    if (numbers.empty() || numbers.back() != message) numbers.push_back(message);
  }
  ASSERT_EQ(sessions.size(), 3u);
  for (const long session : sessions) EXPECT_EQ(messages[session], (std::vector<long>{1, 2})) << session;
}

TEST_F(Session, LostChunkIsSentAgainWithTheNextSendCount) {
  Start({"drop_chunk=2"});
  const int slot = Connect();
  ASSERT_GT(slot, 0);
  SendAndExpectEcho(slot, Pattern(3900, 4));
  ASSERT_EQ(LogLines(camera_log_, {"chunk_dropped", "\"index\": 2"}).size(), 1u);
  const auto resent = LogLines(camera_log_, {"\"event\": \"chunk\"", "\"index\": 2"});
  ASSERT_EQ(resent.size(), 1u);
  EXPECT_EQ(Field(resent[0], "send_count"), 2);
  // The poll after the bitmap that showed the gap carries the bitmap's count + 1.
  const auto bitmaps_seen = LogLines(camera_log_, {"\"event\": \"poll\""});
  ASSERT_GE(bitmaps_seen.size(), 2u);
  EXPECT_EQ(Field(bitmaps_seen[1], "send_count"), Field(bitmaps_seen[0], "send_count") + 1);
  p2p_peer_information info{};
  ASSERT_EQ(p2p_peer_info(slot, &info), 1);
  EXPECT_GT(info.loss_ratio, 0.0f);
}

TEST_F(Session, EncryptedChunksFromThePeerAreDecrypted) {
  Start({"encrypt"});
  const int slot = Connect();
  ASSERT_GT(slot, 0);
  SendAndExpectEcho(slot, Pattern(2635, 7));
  SendAndExpectEcho(slot, Pattern(13, 8));  // a tail shorter than a block stays plain
}

TEST_F(Session, RefusedDeliveriesAreMadeAgain) {
  Start({"refuse_once"});
  const int slot = Connect();
  ASSERT_GT(slot, 0);
  {
    std::lock_guard<std::mutex> guard(recorder_.lock);
    recorder_.refuse_next = 1;
  }
  // The camera refuses our message once; we refuse its echo once.
  SendAndExpectEcho(slot, Pattern(3000, 11));
  EXPECT_EQ(LogLines(camera_log_, {"\"event\": \"refused\""}).size(), 1u);
  EXPECT_EQ(LogLines(camera_log_, {"\"event\": \"delivered\""}).size(), 1u);
  std::lock_guard<std::mutex> guard(recorder_.lock);
  EXPECT_EQ(recorder_.refused, 1);
  EXPECT_EQ(recorder_.messages.size(), 1u);
}

TEST_F(Session, CloseReasons) {
  Start();
  // 1: the server refuses a session with a peer it does not know.
  const int refused = p2p_connect_peer("NOBODY", 1);
  EXPECT_EQ(refused, 0);
  ASSERT_TRUE(WaitFor([this] { return !recorder_.Closes().empty(); }, 3000));
  EXPECT_EQ(recorder_.Closes().at(0).second, P2P_CLOSE_REFUSED);

  // 4: the peer closes.
  int slot = Connect();
  ASSERT_GT(slot, 0);
  Control(camera_.port(), R"({"close": true})");
  EXPECT_TRUE(WaitFor([&] { return recorder_.CloseReason(slot) == P2P_CLOSE_BY_PEER; }, 3000));
  EXPECT_EQ(p2p_peer_info(slot, nullptr), 0);

  // 2: the peer goes silent; more than three keepalives go unanswered.
  {
    std::lock_guard<std::mutex> guard(recorder_.lock);
    recorder_.closes.clear();
  }
  slot = Connect();
  ASSERT_GT(slot, 0);
  Control(camera_.port(), R"({"faults": {"silent": true}})");
  EXPECT_TRUE(WaitFor([&] { return recorder_.CloseReason(slot) == P2P_CLOSE_KEEPALIVE_LOST; }, 6000))
      << "slot " << slot << " reason " << recorder_.CloseReason(slot) << " connected " << p2p_peer_info(slot, nullptr);
  const auto data = Pattern(100, 1);
  EXPECT_EQ(p2p_peer_send(slot, 5, 0, data.data(), 100, 1), 0);  // no longer connected

  // 3: the peer never answers the introduction.
  {
    std::lock_guard<std::mutex> guard(recorder_.lock);
    recorder_.closes.clear();
  }
  const int lost = p2p_connect_peer(kCamera, 0);
  ASSERT_GT(lost, 0);
  EXPECT_TRUE(WaitFor([&] { return recorder_.CloseReason(lost) == P2P_CLOSE_NOT_CONNECTED; }, 15000));
}

// A close that names another session of the peer (a stale one from an
// earlier session) leaves this session up; the peer's close of this one ends it.
TEST_F(Session, PeerCloseNamingAnotherSessionIsIgnored) {
  Start();
  const int slot = Connect();
  ASSERT_GT(slot, 0);
  const long camera_session = Field(Control(camera_.port(), "{}"), "own");
  ASSERT_GT(camera_session, 0);
  Control(camera_.port(), "{\"stray_close\": " + std::to_string(camera_session + 1) + "}");
  ASSERT_TRUE(WaitFor([this] { return !LogLines(camera_log_, {"stray_close_sent"}).empty(); }, 3000));
  // The echo comes back after the stray close on the same path, so it was seen.
  SendAndExpectEcho(slot, Pattern(300, 4));
  EXPECT_EQ(p2p_peer_info(slot, nullptr), 1);
  EXPECT_EQ(recorder_.CloseReason(slot), 0);
  Control(camera_.port(), R"({"close": true})");
  EXPECT_TRUE(WaitFor([&] { return recorder_.CloseReason(slot) == P2P_CLOSE_BY_PEER; }, 3000));
}

TEST_F(Session, ClosingTellsThePeer) {
  Start();
  const int slot = Connect();
  ASSERT_GT(slot, 0);
  EXPECT_EQ(p2p_session_close(slot), 1);
  EXPECT_EQ(p2p_peer_info(slot, nullptr), 0);
  EXPECT_TRUE(WaitFor([this] { return !LogLines(camera_log_, {"closed_by_peer"}).empty(); }, 3000));
  EXPECT_EQ(recorder_.CloseReason(slot), 0);  // a close asked for is not reported back
  EXPECT_EQ(p2p_session_close(0), -1);
}

TEST_F(Session, StoppingFromASessionCallback) {
  Start();
  const int slot = Connect();
  ASSERT_GT(slot, 0);
  recorder_.stop_on_close = true;
  Control(camera_.port(), R"({"close": true})");
  EXPECT_TRUE(WaitFor([] { return p2p_server_state() == -1; }, 5000));
  EXPECT_EQ(recorder_.CloseReason(slot), P2P_CLOSE_BY_PEER);
  // The service starts again once that thread has ended, and connects again.
  recorder_.stop_on_close = false;
  ASSERT_EQ(p2p_udp_start("127.0.0.2", server_port_, nullptr, 0, &callbacks_), 1);
  ASSERT_TRUE(WaitFor([] { return p2p_server_state() == 1; }, 10000));
  EXPECT_GT(Connect(), 0);
}

int ConnectedSlot() {
  for (int slot = 1; slot <= P2P_MAX_SLOTS; ++slot)
    if (p2p_peer_info(slot, nullptr) == 1) return slot;
  return 0;
}

TEST_F(Session, PeerAsksForTheSession) {
  Start();
  char id[100];
  p2p_own_id(id, sizeof id);
  // While incoming sessions are turned off, the peer's request takes no slot.
  p2p::nat().accept_incoming.store(0);
  Control(camera_.port(), std::string(R"({"connect": ")") + id + R"("})");
  // The server passed the request on; its answer turning incoming sessions
  // on again follows on the same path, so once that is seen the request was
  // dealt with. The report it asks for goes to a loopback address (set up
  // before the service starts).
  ASSERT_TRUE(WaitFor([this] { return !LogLines(server_log_, {"connect_forward"}).empty(); }, 5000));
  Control(server_.port(), R"({"push": {"kind": "report_answer", "to": ")" + std::string(id) +
                              R"(", "flag": 1, "interval": 600, "check": 7}})");
  ASSERT_TRUE(WaitFor([] { return p2p::nat().accept_incoming.load() == 1; }, 5000));
  EXPECT_EQ(ConnectedSlot(), 0);
  EXPECT_FALSE(p2p::test::SlotPorts(1, nullptr, nullptr));
  Control(camera_.port(), std::string(R"({"connect": ")") + id + R"("})");
  ASSERT_TRUE(WaitFor([] { return ConnectedSlot() > 0; }, 5000));
  const int slot = ConnectedSlot();
  ASSERT_TRUE(WaitFor([this] { return Control(camera_.port(), "{}").find("\"connected\": true") != std::string::npos; }, 3000));
  Control(camera_.port(), R"({"send": {"stream": 4, "length": 3000}})");
  ASSERT_TRUE(WaitFor([this] { return recorder_.MessageCount() == 1; }, 3000));
  {
    std::lock_guard<std::mutex> guard(recorder_.lock);
    ASSERT_EQ(recorder_.messages[0].size(), 3000u);
    for (size_t i = 0; i < 3000; ++i) ASSERT_EQ(recorder_.messages[0][i], static_cast<uint8_t>((i * 7 + (i >> 8)) & 0xFF));
    EXPECT_EQ(recorder_.message_streams[0], 4);
  }
  SendAndExpectEcho(slot, Pattern(4000, 6));
}

TEST_F(Session, StopEndsASendWaitingForItsAcknowledgement) {
  Start({}, "1");  // real time: the acknowledgement wait would last 5 s
  const int slot = Connect();
  ASSERT_GT(slot, 0);
  Control(camera_.port(), R"({"faults": {"silent": true}})");
  std::atomic<int> result{1};
  std::atomic<bool> done{false};
  std::thread sender([&] {
    const auto data = Pattern(2000, 3);
    result = p2p_peer_send(slot, 5, 0, data.data(), 2000, 1);
    done = true;
  });
  // Stop only once the send is out and waiting (the silent camera logs its
  // chunks), or the stop could come before the send had begun.
  EXPECT_TRUE(WaitFor([this] { return !LogLines(camera_log_, {"chunk_ignored"}).empty(); }, 3000));
  EXPECT_FALSE(done.load());
  const auto stop_started = std::chrono::steady_clock::now();
  p2p_udp_stop();
  const bool ended = WaitFor([&] { return done.load(); }, 3000);
  sender.join();
  EXPECT_TRUE(ended);
  EXPECT_LT(std::chrono::steady_clock::now() - stop_started, std::chrono::milliseconds(2500));
  EXPECT_EQ(result.load(), -3);
}

TEST_F(Session, DatagramsFromAThirdAddressAreIgnored) {
  Start();
  const int slot = Connect();
  ASSERT_GT(slot, 0);
  uint16_t main_port = 0, relay_port = 0;
  ASSERT_TRUE(p2p::test::SlotPorts(slot, &main_port, &relay_port));
  const int outsider = OutsiderSocket("127.0.0.9");
  ASSERT_GE(outsider, 0);
  uint8_t close_message[p2p::kShortPeerSize];
  p2p::encode_short(close_message, p2p::kPeerClose, 0);
  uint8_t chunk[p2p::kChunkHeaderSize + 10] = {};
  p2p::ChunkHeader h{};
  h.message = 1;
  h.count = 1;
  h.stream = 9;
  h.length = 10;
  p2p::encode_chunk_header(chunk, h);
  for (uint16_t port : {main_port, relay_port}) {
    SendTo(outsider, chunk, sizeof chunk, "127.0.0.1", port);
    SendTo(outsider, close_message, sizeof close_message, "127.0.0.1", port);
  }
  close(outsider);
  // The session's own datagrams that reach the same sockets afterwards (two
  // acknowledged sends and their echoes) are dealt with after the outsider's.
  SendAndExpectEcho(slot, Pattern(500, 2));
  SendAndExpectEcho(slot, Pattern(600, 3));
  EXPECT_EQ(p2p_peer_info(slot, nullptr), 1);
  EXPECT_EQ(recorder_.CloseReason(slot), 0);
  EXPECT_EQ(recorder_.MessageCount(), 2u) << "only the echoes";
}

TEST_F(Session, RelayCarriesTheSessionWhenPunchesAreIgnored) {
  Start({"ignore_direct"});
  const int slot = Connect();
  ASSERT_GT(slot, 0);
  p2p_peer_information info{};
  ASSERT_EQ(p2p_peer_info(slot, &info), 1);
  EXPECT_EQ(info.relay, 1);
  EXPECT_STREQ(info.peer_address, "127.0.0.4");
  SendAndExpectEcho(slot, Pattern(5000, 5));
}

}  // namespace
