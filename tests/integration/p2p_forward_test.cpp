// Forwarded ports through a session with the simulated camera peer, which
// connects to test-made TCP targets on its side.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "tests/integration/p2p_forward_env.h"
#include "tests/support/local_storm.h"
#include "tests/support/scripted_tcp_server.h"
#include "tests/support/test_env.h"

namespace {

using namespace p2ptest;

std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
  std::vector<uint8_t> data(length);
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 10));
  return data;
}

// A SOCKS4 CONNECT to 127.0.0.1:port with an empty user id.
std::vector<uint8_t> Socks4Request(uint16_t port) {
  return {4, 1, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port), 127, 0, 0, 1, 0};
}

// A target that sends back whatever it receives.
struct EchoTarget {
  zrtest::ScriptedTcpServer server{[](zrtest::TcpPeer& p) { p.Hold(); },
                                   [](zrtest::TcpPeer& p, const char* data, size_t length) {
                                     if (length) p.Send(std::string(data, length));
                                   }};
};

// This process's descriptor of the TCP connection from 127.0.0.1:peer_port
// to local port `port` (the end the service accepted), or -1.
int AcceptedEnd(int port, int peer_port) {
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in own{}, peer{};
    socklen_t own_length = sizeof own, peer_length = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_length) != 0 || own.sin_family != AF_INET) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) continue;
    if (ntohs(own.sin_port) == port && ntohs(peer.sin_port) == peer_port) return fd;
  }
  return -1;
}

// A connection to local port `port` whose both ends keep small fixed
// buffers, so that bytes for it pile up in the service's queue; -1 on failure.
int ConnectWithSmallBuffers(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in user{};
  socklen_t length = sizeof user;
  int accepted = -1;  // the service's end of that connection, in this process
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&user), &length) != 0 ||
      !WaitFor([&] { return (accepted = AcceptedEnd(port, ntohs(user.sin_port))) >= 0; }, 5000) ||
      setsockopt(accepted, SOL_SOCKET, SO_SNDBUF, &small, sizeof small) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// CPU seconds a thread of this process has run so far (user and system).
double ThreadCpuSeconds(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t after_name = stat.rfind(')');
  if (after_name == std::string::npos) return 0;
  std::istringstream fields(stat.substr(after_name + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  // Fields 3 to 13 come before the user and system times (14 and 15).
  for (int i = 3; i <= 13 && fields >> field; ++i) {
  }
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The most CPU time any one thread of this process takes in `span`.
double BusiestThreadCpuSeconds(std::chrono::milliseconds span) {
  std::map<pid_t, double> before;
  for (const pid_t tid : zrtest::ThreadIds()) before[tid] = ThreadCpuSeconds(tid);
  std::this_thread::sleep_for(span);  // the span measured, not a wait for an event
  double most = 0;
  for (const auto& [tid, seconds] : before)
    if (zrtest::ThreadIds().count(tid)) most = std::max(most, ThreadCpuSeconds(tid) - seconds);
  return most;
}

// Ends the connection with a reset, as a client that aborts it does.
void Reset(int s) {
  const linger abort{1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(s);
}

// Reads `want` bytes and not one more (the bytes after them stay for the
// next reader), unless the peer ends the connection or `ms` pass first.
std::vector<uint8_t> ReadExactly(int s, size_t want, int ms) {
  std::vector<uint8_t> out(want);
  size_t got = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got < want && std::chrono::steady_clock::now() < end) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = recv(s, out.data() + got, want - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

// Reads until the peer ends the connection or `ms` passed; `ended` tells
// whether it ended cleanly.
std::vector<uint8_t> ReadToEnd(int s, int ms, bool* ended) {
  std::vector<uint8_t> out;
  *ended = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    uint8_t buffer[16384];
    const ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n < 0) return out;
    if (n == 0) {
      *ended = true;
      return out;
    }
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

class Forward : public ::testing::Test {
protected:
  void SetUp() override { threads_before_ = zrtest::ProcessThreadCount(); }
  void TearDown() override { world_.Stop(); }
  void Start(std::vector<std::string> camera_args = {}) { ASSERT_TRUE(world_.Start(camera_args, 10)); }
  // A mapping to the echo target whose session is up.
  int ConnectedMapping(const char* host, int port) {
    const int local = p2p_open_mapping("CAM0001", host, port, 0);
    EXPECT_GE(local, 2000);
    EXPECT_TRUE(WaitFor([&] { return p2p_mapping_state(local, nullptr) == 1; }, 10000));
    return local;
  }
  size_t CameraLog(const std::vector<std::string>& parts) { return LogLines(world_.camera_log, parts).size(); }

  ForwardWorld world_;
  EchoTarget echo_;
  int threads_before_ = 0;
};

TEST_F(Forward, MappingReachesItsSessionWithInformation) {
  Start();
  EXPECT_EQ(p2p_mapping_state(12345, nullptr), -1);
  // Silent servers hold the mapping without its session while that is checked.
  Control(world_.server.port(), R"({"faults": {"silent": true}})");
  const int local = p2p_open_mapping("CAM0001", "127.0.0.1", echo_.server.port(), 0);
  ASSERT_GE(local, 2000);
  EXPECT_EQ(p2p_mapping_state(local, nullptr), 0);
  Control(world_.server.port(), R"({"faults": {"silent": null}})");
  ASSERT_TRUE(WaitFor([&] { return p2p_mapping_state(local, nullptr) == 1; }, 10000));
  p2p_mapping_info info{};
  ASSERT_EQ(p2p_mapping_state(local, &info), 1);
  EXPECT_STREQ(info.peer_address, "127.0.0.5");
  EXPECT_GT(info.peer_port, 0);
  EXPECT_EQ(info.relay, 0);
  EXPECT_EQ(p2p_open_mapping("CAM0001", "127.0.0.1", 80, local), 0);  // that port is taken
  // Only this host's users reach it: 127.0.0.1 answers, another local address does not.
  const int inside = TcpConnect("127.0.0.1", local);
  EXPECT_GE(inside, 0);
  EXPECT_LT(TcpConnect("127.0.0.2", local), 0);
  if (inside >= 0) close(inside);
  p2p_close_mapping(local);
  EXPECT_EQ(p2p_mapping_state(local, nullptr), -1);
  EXPECT_LT(TcpConnect("127.0.0.1", local), 0);
}

TEST_F(Forward, BytesTravelBothWaysIntact) {
  Start();
  const int local = ConnectedMapping("127.0.0.1", echo_.server.port());
  const int s = TcpConnect("127.0.0.1", local);
  ASSERT_GE(s, 0);
  for (size_t length : {size_t{1}, size_t{10400}, size_t{10401}, size_t{100 * 1024 + 7}}) {
    const auto data = Pattern(length, static_cast<uint8_t>(length));
    std::thread writer([&] { SendAll(s, data); });
    const auto back = ReadFor(s, data.size(), 30000);
    writer.join();
    EXPECT_EQ(back.size(), data.size()) << length;
    EXPECT_TRUE(back == data) << length;
  }
  close(s);
}

TEST_F(Forward, TableMovesTheTargetOnTheCameraSide) {
  Start({"--forward", "127.0.0.1:60322=127.0.0.1:" + std::to_string(echo_.server.port())});
  const int local = ConnectedMapping("127.0.0.1", 60322);
  const int s = TcpConnect("127.0.0.1", local);
  ASSERT_GE(s, 0);
  const auto data = Pattern(300, 9);
  ASSERT_TRUE(SendAll(s, data));
  EXPECT_TRUE(ReadFor(s, data.size(), 10000) == data);
  close(s);
  EXPECT_EQ(CameraLog({"forward_open", "\"target\": \"127.0.0.1:60322\""}), 1u);
}

TEST_F(Forward, EitherSideEndsTheConnection) {
  zrtest::ScriptedTcpServer closing([](zrtest::TcpPeer& p) {
    p.Send("bye");
    p.Close();
  });
  Start();
  // The local user closes: the camera closes its target connection.
  int local = ConnectedMapping("127.0.0.1", echo_.server.port());
  int s = TcpConnect("127.0.0.1", local);
  ASSERT_GE(s, 0);
  ASSERT_TRUE(SendAll(s, Pattern(10, 1)));
  ASSERT_EQ(ReadFor(s, 10, 10000).size(), 10u);
  close(s);
  EXPECT_TRUE(WaitFor([&] { return CameraLog({"forward_close", "\"why\": \"peer\""}) == 1; }, 10000));
  // The target closes: the local user sees its bytes, then the end.
  p2p_close_mapping(local);
  local = ConnectedMapping("127.0.0.1", closing.port());
  s = TcpConnect("127.0.0.1", local);
  ASSERT_GE(s, 0);
  const auto bye = ReadFor(s, 3, 10000);
  EXPECT_EQ(std::string(bye.begin(), bye.end()), "bye");
  EXPECT_TRUE(ClosedWithin(s, 10000));
  close(s);
}

// A client that resets its connection while the connection's message waits
// for a camera that does not acknowledge: the tunnel thread closes the
// failed socket at once instead of polling it again and again until the
// message ends. A client that resets or closes its socket with nothing
// waiting ends its connection at once, where one that only ends its sending
// waits for the answer.
TEST_F(Forward, AResetClientBesideACameraThatNeverAcknowledgesCostsNoProcessor) {
  ASSERT_TRUE(world_.Start({}, 1));  // a message waits 5 s for its acknowledgement, at its real length
  const int local = ConnectedMapping("127.0.0.1", echo_.server.port());
  const auto ping = Pattern(100, 1);
  const struct {
    const char* name;
    bool open_first;  // the open went through: the client's data is what waits
  } kCases[] = {{"its open waits", false}, {"its data waits", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Control(world_.camera.port(), c.open_first ? R"({"faults": {"no_ack": null}})" : R"({"faults": {"no_ack": true}})");
    size_t polls = CameraLog({"\"poll\""});
    const int s = TcpConnect("127.0.0.1", local);
    ASSERT_GE(s, 0);
    if (c.open_first) {
      ASSERT_TRUE(SendAll(s, ping));
      ASSERT_TRUE(ReadFor(s, ping.size(), 10000) == ping);
      Control(world_.camera.port(), R"({"faults": {"no_ack": true}})");
      polls = CameraLog({"\"poll\""});
      ASSERT_TRUE(SendAll(s, ping));
    }
    // The message is with the camera, which will not answer its poll.
    ASSERT_TRUE(WaitFor([&] { return CameraLog({"\"poll\""}) > polls; }, 5000));
    Reset(s);
    const double cpu = BusiestThreadCpuSeconds(std::chrono::milliseconds(3000));
    EXPECT_LT(cpu, 0.5) << "a thread ran " << cpu << " s of the 3 s after the reset";
    std::cout << c.name << ": busiest thread " << cpu << " s of CPU in the 3 s after the reset\n";
  }
  Control(world_.camera.port(), R"({"faults": {"no_ack": null}})");
  // Nobody is left to read an answer: the camera hears of it at once.
  const struct {
    const char* name;
    uint16_t id;
    void (*end)(int);
  } kEnds[] = {{"reset", 42, Reset}, {"closed", 43, [](int s) { close(s); }}};
  p2p::test::SetConnectionCounter(41);
  for (const auto& e : kEnds) {
    SCOPED_TRACE(e.name);
    const int s = TcpConnect("127.0.0.1", local);
    ASSERT_GE(s, 0);
    ASSERT_TRUE(SendAll(s, ping));
    ASSERT_TRUE(ReadFor(s, ping.size(), 15000) == ping);
    const auto ended = std::chrono::steady_clock::now();
    e.end(s);
    const std::string id = "\"id\": " + std::to_string(e.id) + ",";
    ASSERT_TRUE(WaitFor([&] { return CameraLog({"forward_close", id}) > 0; }, 15000));
    EXPECT_LT(std::chrono::steady_clock::now() - ended, std::chrono::seconds(5)) << "the end waited for the idle time";
  }
}

TEST_F(Forward, UnreachableTargetClosesTheConnection) {
  Start();
  const int local = ConnectedMapping("127.0.0.1", 1);  // nothing listens on port 1
  const int s = TcpConnect("127.0.0.1", local);
  ASSERT_GE(s, 0);
  EXPECT_TRUE(ClosedWithin(s, 10000));
  close(s);
  EXPECT_EQ(CameraLog({"forward_refused"}), 1u);
}

TEST_F(Forward, Socks4NamesTheTarget) {
  Start();
  const int local = ConnectedMapping("", 0);
  // Anything but a SOCKS4 CONNECT is refused and not forwarded.
  int s = TcpConnect("127.0.0.1", local);
  ASSERT_GE(s, 0);
  const std::string get = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_TRUE(SendAll(s, std::vector<uint8_t>(get.begin(), get.end())));
  EXPECT_TRUE(ClosedWithin(s, 10000));
  close(s);
  EXPECT_EQ(CameraLog({"forward_open"}), 0u);
  // 04 01, port, address, user id: answered 00 5A, then the bytes go through.
  s = TcpConnect("127.0.0.1", local);
  ASSERT_GE(s, 0);
  const uint16_t port = echo_.server.port();
  const auto request = Socks4Request(port);
  ASSERT_TRUE(SendAll(s, request));
  const auto reply = ReadFor(s, 8, 10000);
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(reply[0], 0x00);
  EXPECT_EQ(reply[1], 0x5A);
  EXPECT_TRUE(std::equal(reply.begin() + 2, reply.end(), request.begin() + 2));
  const auto data = Pattern(5000, 3);
  ASSERT_TRUE(SendAll(s, data));
  EXPECT_TRUE(ReadFor(s, data.size(), 10000) == data);
  close(s);
  EXPECT_EQ(CameraLog({"forward_open", "\"target\": \"127.0.0.1:" + std::to_string(port) + "\""}), 1u);
}

// The tunnel has no half-close: a client that ends its sending keeps its
// connection for the answer, which it receives whole, and then a clean end
// once the connection has carried nothing for 10 s (1 s here).
TEST_F(Forward, AHalfClosingClientReceivesTheWholeAnswer) {
  Start();
  const int local = ConnectedMapping("", 0);
  const size_t kLengths[] = {10, 5000, 300000};
  for (const size_t length : kLengths) {
    SCOPED_TRACE(length);
    const int s = TcpConnect("127.0.0.1", local);
    ASSERT_GE(s, 0);
    ASSERT_TRUE(SendAll(s, Socks4Request(static_cast<uint16_t>(echo_.server.port()))));
    ASSERT_EQ(ReadFor(s, 8, 10000).size(), 8u);
    const auto data = Pattern(length, static_cast<uint8_t>(length));
    std::thread writer([&] {
      if (SendAll(s, data)) shutdown(s, SHUT_WR);
    });
    bool ended = false;
    const auto back = ReadToEnd(s, 30000, &ended);
    writer.join();
    EXPECT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
    EXPECT_TRUE(ended) << "no clean end after the answer";
    close(s);
  }
}

TEST_F(Forward, ConnectionIdAfter0xFFFEIsOne) {
  Start();
  const int local = ConnectedMapping("127.0.0.1", echo_.server.port());
  p2p::test::SetConnectionCounter(0xFFFD);
  for (int i = 0; i < 2; ++i) {
    const int s = TcpConnect("127.0.0.1", local);
    ASSERT_GE(s, 0);
    ASSERT_TRUE(SendAll(s, Pattern(4, 0)));
    EXPECT_EQ(ReadFor(s, 4, 10000).size(), 4u);
    close(s);
  }
  EXPECT_EQ(CameraLog({"forward_open", "\"id\": 65534"}), 1u);
  EXPECT_EQ(CameraLog({"forward_open", "\"id\": 1,"}), 1u);
}

// Local clients that connect and never send their SOCKS request: one
// mapping's storm is capped at its own limit, the idle ones are closed after
// 10 s (1 s here), and every other mapping goes on working.
TEST_F(Forward, IdleLocalStormOnOneMappingLeavesTheOthersWorking) {
  Start();
  const int socks = ConnectedMapping("", 0);
  const int local = ConnectedMapping("127.0.0.1", echo_.server.port());
  // A connection that completed its request before the storm is not idle.
  const int done = TcpConnect("127.0.0.1", socks);
  ASSERT_GE(done, 0);
  ASSERT_TRUE(SendAll(done, Socks4Request(echo_.server.port())));
  ASSERT_EQ(ReadFor(done, 8, 10000).size(), 8u);

  zrtest::LocalStorm storm(static_cast<uint16_t>(socks), 500);
  ASSERT_EQ(storm.started(), 500);
  const auto echo_start = std::chrono::steady_clock::now();
  const int s = TcpConnect("127.0.0.1", local);
  ASSERT_GE(s, 0);
  const auto data = Pattern(1000, 4);
  ASSERT_TRUE(SendAll(s, data));
  EXPECT_TRUE(ReadFor(s, data.size(), 2000) == data);
  const auto echo_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - echo_start);
  close(s);

  EXPECT_TRUE(storm.WaitAllClosed(10000)) << storm.closed() << " of 500 closed";
  std::cout << "other mapping echoed after " << echo_ms.count() << " ms; all 500 idle closed after "
            << storm.LongestLife().count() << " ms\n";
  const auto more = Pattern(700, 6);
  ASSERT_TRUE(SendAll(done, more));
  EXPECT_TRUE(ReadFor(done, more.size(), 5000) == more);
  close(done);
}

// A local client that takes nothing while the camera floods its connection:
// the full queue refuses the camera's data, which holds up every stream of
// the session. After 10 s (1 s here) without a byte taken it is closed, the
// camera told, and the port's other connections go on.
TEST_F(Forward, ALocalClientThatNeverReadsIsClosedAndThePortGoesOn) {
  zrtest::ScriptedTcpServer flood([](zrtest::TcpPeer& p) { p.Endless(std::string(10000, 'A'), 0); });
  Start();
  const int socks = ConnectedMapping("", 0);
  constexpr uint16_t kId = 42;
  p2p::test::SetConnectionCounter(kId - 1);
  const int stalled = ConnectWithSmallBuffers(socks);
  ASSERT_GE(stalled, 0);
  ASSERT_TRUE(SendAll(stalled, Socks4Request(static_cast<uint16_t>(flood.port()))));
  // Full: the queue refuses the camera's next message (or, on a slow run, the
  // stalled connection has already gone for it).
  ASSERT_TRUE(WaitFor([&] { return p2p::test::RefusingForConnection(kId) ||
                                   CameraLog({"forward_close", "\"id\": 42,"}) > 0; }, 20000));

  const int other = TcpConnect("127.0.0.1", socks);
  ASSERT_GE(other, 0);
  ASSERT_TRUE(SendAll(other, Socks4Request(static_cast<uint16_t>(echo_.server.port()))));
  ASSERT_EQ(ReadFor(other, 8, 10000).size(), 8u);
  const auto data = Pattern(2000, 9);
  ASSERT_TRUE(SendAll(other, data));
  EXPECT_TRUE(ReadFor(other, data.size(), 10000) == data) << "the port stalled behind the client that never reads";
  EXPECT_TRUE(ClosedWithin(stalled, 5000));
  EXPECT_TRUE(WaitFor([&] { return CameraLog({"forward_close", "\"id\": 42,"}) > 0; }, 5000)) << "the camera was not told";
  close(other);
  close(stalled);
}

// A client that takes its bytes slowly is not one that never reads: its
// queue refuses the camera's data for far longer than the time-out in all,
// but never that long without a byte taken.
TEST_F(Forward, ASlowLocalReaderKeepsItsConnection) {
  zrtest::ScriptedTcpServer flood([](zrtest::TcpPeer& p) { p.Endless(std::string(10000, 'A'), 0); });
  Start();
  const int local = ConnectedMapping("127.0.0.1", flood.port());
  constexpr uint16_t kId = 42;
  p2p::test::SetConnectionCounter(kId - 1);
  const int s = TcpConnect("127.0.0.1", local);
  ASSERT_GE(s, 0);
  ASSERT_TRUE(WaitFor([&] { return p2p::test::RefusingForConnection(kId); }, 20000));
  // 3 s (30 s as the service counts) of at most 64 KB every 100 ms: far less
  // than the camera sends, and each read opens the window at once.
  size_t taken = 0;
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the reader's own pace
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) continue;
    static char buffer[65536];
    const ssize_t n = recv(s, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0) << "closed after " << taken << " bytes";
    taken += static_cast<size_t>(n);
  }
  EXPECT_GE(p2p::test::QueuedForConnection(kId), 0);
  EXPECT_EQ(CameraLog({"forward_close", "\"id\": 42,"}), 0u);
  close(s);
}

// Byte `at` of an endless stream whose every byte tells where it stands.
uint8_t StreamByte(size_t at) { return static_cast<uint8_t>(at ^ (at >> 8) ^ (at >> 16) ^ (at >> 24)); }

// A camera-side target that keeps its connection full with that stream.
void SendStreamForEver(zrtest::TcpPeer& p) {
  std::string block(8192, '\0');
  for (size_t at = 0;; at += block.size()) {
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(StreamByte(at + i));
    if (!p.Send(block)) return;
  }
}

// A local client taking 1 KB a second of that stream, from its first byte
// (waited for up to 30 s) for `reading` or until stopped or closed.
class SlowReader {
 public:
  SlowReader(int fd, std::chrono::seconds reading) : thread_([this, fd, reading] { Read(fd, reading); }) {}
  ~SlowReader() { Stop(); }
  void Stop() {
    stop_ = true;
    Join();
  }
  // Waits for the reading time to pass (or the client's end).
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  size_t taken() const { return taken_; }
  bool ended() const { return ended_; }
  bool in_order() const { return in_order_; }

 private:
  void Read(int fd, std::chrono::seconds reading) {
    if (!WaitFor([&] { pollfd p{fd, POLLIN, 0}; return stop_ || poll(&p, 1, 0) > 0; }, 30000)) return;
    const auto end = std::chrono::steady_clock::now() + reading;
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      // The pace under test, not a wait: 256 bytes a quarter second (1 KB/s).
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) continue;
      uint8_t buffer[256];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ended_ = true;
        return;
      }
      for (ssize_t i = 0; i < n; ++i)
        if (buffer[i] != StreamByte(taken_ + static_cast<size_t>(i))) in_order_ = false;
      taken_ += static_cast<size_t>(n);
    }
  }
  std::atomic<size_t> taken_{0};
  std::atomic<bool> ended_{false}, in_order_{true}, stop_{false};
  std::thread thread_;
};

// At real speed, where the local clients' kernel buffers behave as they do
// for users: a client taking 1 KB a second from a connection the camera keeps
// full is a reader, however long it takes the kernel to show it; a client
// beside it on the same port that never reads is closed 10 s after its queue
// began refusing the camera's data. Neither waits for the camera (each has
// had its bytes since its open), so the slow reader holds nobody up and is
// kept.
TEST_F(Forward, ASlowReaderKeepsEveryByteAndANeverReaderBesideItIsClosed) {
  zrtest::ScriptedTcpServer flood(SendStreamForEver);
  ASSERT_TRUE(world_.Start({}, 1));
  const int local = ConnectedMapping("127.0.0.1", flood.port());
  constexpr uint16_t kNever = 42, kSlow = 43;
  p2p::test::SetConnectionCounter(kNever - 1);
  const int never = ConnectWithSmallBuffers(local);
  ASSERT_GE(never, 0);
  const int slow = TcpConnect("127.0.0.1", local);
  ASSERT_GE(slow, 0);

  // 70 s from the first byte: the never-reader may hold the session first.
  SlowReader reader(slow, std::chrono::seconds(70));

  // Watched from the service's side: reading the socket to see its end would
  // make it a reader.
  const bool refusing = WaitFor([&] { return p2p::test::RefusingForConnection(kNever); }, 30000);
  const auto refused = std::chrono::steady_clock::now();
  const bool gone = refusing && WaitFor([&] { return p2p::test::QueuedForConnection(kNever) < 0; }, 15000);
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - refused);
  EXPECT_TRUE(refusing) << "the never-reader's queue never refused";
  EXPECT_TRUE(gone) << "the never-reader is still open " << after.count() << " ms after its queue refused";
  if (gone) {
    EXPECT_GE(after.count(), 9500);
    EXPECT_LE(after.count(), 12000);
    EXPECT_TRUE(ClosedWithin(never, 5000));
  }
  reader.Join();
  EXPECT_FALSE(reader.ended()) << "the slow reader was closed after " << reader.taken() << " bytes";
  EXPECT_TRUE(reader.in_order());
  EXPECT_GE(reader.taken(), 60u * 1024);
  EXPECT_TRUE(WaitFor([&] { return CameraLog({"forward_close", "\"id\": 42,"}) > 0; }, 5000)) << "the camera was not told";
  EXPECT_EQ(CameraLog({"forward_close", "\"id\": " + std::to_string(kSlow) + ","}), 0u);
  std::cout << "never-reader closed " << after.count() << " ms after its queue refused; the slow reader took "
            << reader.taken() << " bytes in 70 s\n";
  close(never);
  close(slow);
}

// A client taking 1 KB a second from a connection the camera keeps full
// holds its session's one ordered stream with each refused message. Once its
// refusals have held up another connection of the session that waits for the
// camera for 10 s, it is closed and the camera told: echoes through the same
// port answer again, after at most about 10 s.
TEST_F(Forward, EchoesThroughThePortGoOnBesideASlowReader) {
  zrtest::ScriptedTcpServer flood(SendStreamForEver);
  ASSERT_TRUE(world_.Start({}, 1));  // the 10 s at their real length
  const int local = ConnectedMapping("", 0);
  constexpr uint16_t kSlow = 42;
  p2p::test::SetConnectionCounter(kSlow - 1);
  const int slow = ConnectWithSmallBuffers(local);
  ASSERT_GE(slow, 0);
  ASSERT_TRUE(SendAll(slow, Socks4Request(static_cast<uint16_t>(flood.port()))));
  ASSERT_EQ(ReadExactly(slow, 8, 10000).size(), 8u);  // the reply; the camera's bytes follow at once
  SlowReader reader(slow, std::chrono::seconds(600));
  const bool refusing = WaitFor([&] { return p2p::test::RefusingForConnection(kSlow); }, 30000);
  EXPECT_TRUE(refusing) << "the slow reader's queue never refused";

  const int echo = TcpConnect("127.0.0.1", local);
  ASSERT_GE(echo, 0);
  ASSERT_TRUE(SendAll(echo, Socks4Request(static_cast<uint16_t>(echo_.server.port()))));
  ASSERT_EQ(ReadFor(echo, 8, 10000).size(), 8u);
  for (int round = 0; round < 4; ++round) {
    const auto data = Pattern(1000, static_cast<uint8_t>(round));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(SendAll(echo, data));
    const auto back = ReadFor(echo, data.size(), 30000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(back == data) << "round " << round;
    // The first echo waits while the slow reader holds the session; then none does.
    EXPECT_LT(took.count(), round == 0 ? 16000 : 3000) << "round " << round;
    std::cout << "echo " << round << " took " << took.count() << " ms beside the slow reader\n";
  }
  EXPECT_TRUE(WaitFor([&] { return reader.ended(); }, 5000)) << "the slow reader was not closed";
  EXPECT_TRUE(reader.in_order());
  EXPECT_TRUE(WaitFor([&] { return CameraLog({"forward_close", "\"id\": 42,"}) > 0; }, 5000)) << "the camera was not told";
  reader.Stop();
  close(echo);
  close(slow);
}

// Sends to a camera that never acknowledges wait up to 5 s each; another
// camera's forwarded port meanwhile answers as promptly as ever.
TEST_F(Forward, ACameraThatNeverAcknowledgesHoldsNoOtherCamerasPort) {
  ASSERT_TRUE(world_.Start({}, 1));  // the 5 s a send waits, at its real length
  zrtest::SimProcess mute;
  const std::string mute_log = TempLog("fwd-mute");
  ASSERT_TRUE(mute.Start("tools/p2psim/camera_peer.py",
                         {"--bind", "127.0.0.6", "--server", "127.0.0.2:" + std::to_string(world_.server_port),
                          "--peer-id", "CAM0002", "--log", mute_log, "--fault", "no_ack"},
                         10));
  ASSERT_TRUE(WaitFor([&] { return Control(world_.server.port(), "{}").find("CAM0002") != std::string::npos; }, 5000));
  const int good = ConnectedMapping("127.0.0.1", echo_.server.port());
  const int stuck = p2p_open_mapping("CAM0002", "127.0.0.1", echo_.server.port(), 0);
  ASSERT_TRUE(WaitFor([&] { return p2p_mapping_state(stuck, nullptr) == 1; }, 10000));
  const int echo = TcpConnect("127.0.0.1", good);
  ASSERT_GE(echo, 0);
  const auto ping = Pattern(100, 1);
  ASSERT_TRUE(SendAll(echo, ping));
  ASSERT_TRUE(ReadFor(echo, ping.size(), 10000) == ping);

  // Each connection to the mute camera's port sends an open that is never
  // acknowledged; the other port's echoes go on meanwhile.
  std::vector<int> waiting;
  for (int round = 0; round < 3; ++round) {
    const size_t polls = LogLines(mute_log, {"\"poll\""}).size();
    const int s = TcpConnect("127.0.0.1", stuck);
    ASSERT_GE(s, 0);
    waiting.push_back(s);
    ASSERT_TRUE(WaitFor([&] { return LogLines(mute_log, {"\"poll\""}).size() > polls; }, 5000));
    const auto data = Pattern(1000, static_cast<uint8_t>(round));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(SendAll(echo, data));
    const auto back = ReadFor(echo, data.size(), 15000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(back == data) << round;
    EXPECT_LT(took.count(), 1000) << "round " << round << ": the echo waited for the mute camera";
  }
  for (const int s : waiting) {
    EXPECT_TRUE(ClosedWithin(s, 15000)) << "an open never acknowledged did not end its connection";
    close(s);
  }
  close(echo);
  p2p_close_mapping(stuck);
  mute.Stop();
  std::remove(mute_log.c_str());
}

// A lost session is opened again 30 s after the previous attempt (3 s here).
TEST_F(Forward, LostSessionComesBackAtTheNextAttempt) {
  Start();
  const int local = ConnectedMapping("127.0.0.1", echo_.server.port());
  const auto attempt = std::chrono::steady_clock::now();
  Control(world_.camera.port(), "{\"close\": true}");
  ASSERT_TRUE(WaitFor([&] { return p2p_mapping_state(local, nullptr) == 0; }, 5000));
  const int s = TcpConnect("127.0.0.1", local);  // no session: closed at once
  ASSERT_GE(s, 0);
  EXPECT_TRUE(ClosedWithin(s, 2000));
  close(s);
  ASSERT_TRUE(WaitFor([&] { return p2p_mapping_state(local, nullptr) == 1; }, 15000));
  EXPECT_GE(std::chrono::steady_clock::now() - attempt, std::chrono::milliseconds(2500));
}

// A closed mapping's connection with peer data still to write keeps the
// number of its session's slot until it is removed. A session to another
// peer that takes that slot and sends on the same stream number never
// reaches it: that peer is told to close the stream instead.
TEST_F(Forward, ReusedSlotNeverReachesAClosedMappingsConnection) {
  // Less than the queue holds, sent once the connection's buffers are small:
  // a queue that refused data would close the connection that never reads.
  std::atomic<bool> go{false};
  zrtest::ScriptedTcpServer flood([&go](zrtest::TcpPeer& p) {
    if (WaitFor([&] { return go.load() || p.stopping(); }, 20000) && p.Send(std::string(95000, 'A'))) p.Hold();
  });
  Start();
  zrtest::SimProcess other;
  const std::string other_log = TempLog("fwd-camera2");
  ASSERT_TRUE(other.Start("tools/p2psim/camera_peer.py",
                          {"--bind", "127.0.0.6", "--server", "127.0.0.2:" + std::to_string(world_.server_port),
                           "--peer-id", "CAM0002", "--log", other_log, "--time-scale", std::to_string(10.0)},
                          10));
  ASSERT_TRUE(WaitFor([&] { return Control(world_.server.port(), "{}").find("CAM0002") != std::string::npos; }, 5000));
  constexpr uint16_t kId = 42;
  p2p::test::SetConnectionCounter(kId - 1);
  const int first = ConnectedMapping("127.0.0.1", flood.port());
  // The local user reads nothing: the camera's bytes pile up in the queue
  // and stay there.
  const int s = ConnectWithSmallBuffers(first);
  ASSERT_GE(s, 0);
  go = true;
  ASSERT_TRUE(WaitFor([&] { return p2p::test::QueuedForConnection(kId) > 50000; }, 20000));
  int slot = 0;  // the first mapping's, the only session so far
  for (int n = 1; n <= 100 && !slot; ++n) slot = p2p::test::SlotPorts(n, nullptr, nullptr) ? n : 0;
  ASSERT_GT(slot, 0);
  p2p_close_mapping(first);
  ASSERT_TRUE(WaitFor([&] { return p2p::test::SlotFree(slot); }, 5000));
  const int second = p2p_open_mapping("CAM0002", "127.0.0.1", 9, 0);
  ASSERT_TRUE(WaitFor([&] { return p2p_mapping_state(second, nullptr) == 1; }, 10000));
  ASSERT_TRUE(p2p::test::SlotPorts(slot, nullptr, nullptr));  // taken again, by the second camera
  ASSERT_GE(p2p::test::QueuedForConnection(kId), 0);          // and the old connection still there
  Control(other.port(), R"({"send": {"stream": 42, "length": 1000}})");
  EXPECT_TRUE(WaitFor([&] { return !LogLines(other_log, {"\"delivered\"", "\"stream\": 65535", "\"flag\": 65282"}).empty(); }, 10000))
      << "no close for the stream";
  // The old connection gives its user the first camera's bytes only.
  const auto rest = ReadFor(s, 1 << 20, 5000);
  EXPECT_EQ(std::count(rest.begin(), rest.end(), 'A'), static_cast<std::ptrdiff_t>(rest.size()));
  close(s);
  p2p_close_mapping(second);
  other.Stop();
  std::remove(other_log.c_str());
}

// Stopping the service cuts a peer query short: the server stays silent, and
// the query ends with the stop, not after its 2 s (real time here).
TEST_F(Forward, StopEndsAPeerQuery) {
  ASSERT_TRUE(world_.Start({}, 1));
  const auto queries = [&] { return LogLines(world_.server_log, {"\"recv\"", "\"command\": 1010"}).size(); };
  const size_t before = queries();
  Control(world_.server.port(), "{\"faults\": {\"silent\": true}}");
  std::atomic<int> result{2};
  std::atomic<bool> done{false};
  std::chrono::steady_clock::time_point returned;
  std::thread asker([&] {
    result = p2p_peer_online("CAM0001");
    returned = std::chrono::steady_clock::now();
    done = true;
  });
  EXPECT_TRUE(WaitFor([&] { return queries() > before; }, 2000));
  const auto stop = std::chrono::steady_clock::now();
  const bool answered_before_stop = done.load();
  p2p_shutdown();
  asker.join();
  EXPECT_FALSE(answered_before_stop);
  EXPECT_EQ(result.load(), -1);
  EXPECT_LT(returned - stop, std::chrono::milliseconds(1000));
}

TEST_F(Forward, ShutdownDuringATransferLeavesNoThread) {
  Start();
  const int local = ConnectedMapping("127.0.0.1", echo_.server.port());
  const int s = TcpConnect("127.0.0.1", local);
  ASSERT_GE(s, 0);
  const auto data = Pattern(400 * 1024, 5);
  std::thread writer([&] { SendAll(s, data); });
  ASSERT_GT(ReadFor(s, 20000, 10000).size(), 0u);
  p2p_shutdown();
  EXPECT_EQ(p2p_status(), -1);
  EXPECT_EQ(p2p_mapping_state(local, nullptr), -1);
  EXPECT_TRUE(ClosedWithin(s, 5000));
  shutdown(s, SHUT_RDWR);
  writer.join();
  close(s);
  world_.camera.Stop();
  world_.server.Stop();
  echo_.server.Stop();
  EXPECT_TRUE(WaitFor([&] { return zrtest::ProcessThreadCount() <= threads_before_; }, 5000))
      << zrtest::ProcessThreadCount() << " threads, " << threads_before_ << " before";
}

}  // namespace
