// Socket functions against loopback peers: codes of resolution, bind, connect
// and close failures, datagrams, and the receive-with-quiet-time loop.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "sdk/net/net_socket.h"
#include "sdk/net/netchan.h"

namespace {

// A listening TCP socket on 127.0.0.1 with a system-chosen port.
struct Listener {
  // Binding port 0 lets the kernel choose a free loopback port, and getsockname reads it back; if
  // bind, listen or getsockname fails, port stays 0, which the tests check before using it.
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && ::listen(fd, 8) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port = ntohs(a.sin_port);
  }
  // Closing the descriptor releases the port, which ClosedPort depends on.
  ~Listener() { ::close(fd); }
  int fd = -1;
  int port = 0;
};

// A port on which nothing listens (bound, then released).
int ClosedPort() {
  // The Listener is destroyed on return, so the port was valid a moment ago but has no listener
  // now, and connects to it are refused.
  Listener l;
  return l.port;
}

// A new stream socket must already have SO_REUSEADDR set to 1, and an unknown type such as 99
// yields NET_ERR_SOCKET instead of a descriptor.
TEST(NetSocket, CreateCodes) {
  SOCKET s = net_socket(NET_SOCK_STREAM);
  ASSERT_GE(s, 0);
  int reuse = 0;
  socklen_t n = sizeof(reuse);
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_REUSEADDR, &reuse, &n), 0);
  EXPECT_EQ(reuse, 1);
  EXPECT_EQ(net_closesocket(s), 0);
  EXPECT_EQ(net_socket(99), NET_ERR_SOCKET);
}

TEST(NetSocket, ConnectOutcomes) {
  Listener listener;
  ASSERT_GT(listener.port, 0);
  struct Case {
    const char* host;
    int port;
    int result;
  } cases[] = {
      {"127.0.0.1", listener.port, 0},
      {"localhost", listener.port, 0},  // IPv4 taken even when IPv6 answers come first
      {"127.0.0.1", ClosedPort(), NET_ERR_CONNECT},
      {"no-such-host.invalid", 80, NET_ERR_RESOLVE},
  };
  // Each case gets a fresh socket, and the three-second bound checks that neither a refusal nor a
  // failed lookup blocks for long.
  for (const Case& c : cases) {
    SOCKET s = net_socket(NET_SOCK_STREAM);
    ASSERT_GE(s, 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(net_connect(s, c.host, c.port), c.result) << c.host;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.host;
    // -4102 closed the socket already; otherwise it is ours to close.
    if (c.result != NET_ERR_CONNECT) {
      EXPECT_EQ(net_closesocket(s), 0) << c.host;
    }
  }
}

TEST(NetSocket, ConnectedSocketIsBlockingAgain) {
  Listener listener;
  SOCKET s = net_socket(NET_SOCK_STREAM);
  ASSERT_EQ(net_connect(s, "127.0.0.1", listener.port), 0);
  // Masking the file status flags with O_NONBLOCK gives zero only when the connected descriptor
  // blocks on reads and writes.
  EXPECT_EQ(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
  net_close(s);
}

TEST(NetSocket, BindAndCloseCodes) {
  SOCKET a = net_socket(NET_SOCK_STREAM);
  ASSERT_EQ(net_bind(a, "127.0.0.1", 0), 0);
  sockaddr_in bound{};
  socklen_t n = sizeof(bound);
  ASSERT_EQ(getsockname(a, reinterpret_cast<sockaddr*>(&bound), &n), 0);
  ASSERT_EQ(listen(a, 1), 0);
  SOCKET b = net_socket(NET_SOCK_STREAM);
  // Socket a holds this port and listens on it, so binding b to the same port must fail.
  EXPECT_EQ(net_bind(b, "127.0.0.1", ntohs(bound.sin_port)), NET_ERR_BIND);  // b closed
  SOCKET c = net_socket(NET_SOCK_STREAM);
  // A failed lookup leaves c open, so the test closes it on the next line, unlike b.
  EXPECT_EQ(net_bind(c, "no-such-host.invalid", 0), NET_ERR_RESOLVE);
  EXPECT_EQ(net_closesocket(c), 0);
  EXPECT_EQ(net_closesocket(a), 0);
  // Closing an invalid descriptor reports NET_ERR_CLOSE rather than 0.
  EXPECT_EQ(net_closesocket(-1), NET_ERR_CLOSE);
}

TEST(NetSocket, DatagramRoundTripAndSelect) {
  SOCKET rx = net_socket(NET_SOCK_DGRAM);
  SOCKET tx = net_socket(NET_SOCK_DGRAM);
  ASSERT_EQ(net_bind(rx, "127.0.0.1", 0), 0);
  sockaddr_in bound{};
  socklen_t n = sizeof(bound);
  getsockname(rx, reinterpret_cast<sockaddr*>(&bound), &n);
  EXPECT_EQ(net_set_broadcast(tx), 0);
  EXPECT_EQ(net_set_multicast_ttl(tx), 0);
  // Strings that do not parse as addresses make both the multicast join and the send return -1.
  EXPECT_EQ(net_join_multicast(tx, "not-an-address"), -1);
  EXPECT_EQ(net_sendto(tx, "abc", 3, "not-an-address", 1), -1);

  ws_fd_set set;
  WS_FD_ZERO(&set);
  WS_FD_SET(rx, &set);
  // Nothing has been sent yet, so select waits its 50 ms and returns 0.
  EXPECT_EQ(net_select_read(0, &set, 50), 0);
  EXPECT_EQ(net_sendto(tx, "ping", 4, "127.0.0.1", ntohs(bound.sin_port)), 4);
  // Select rewrites the set to hold only the ready descriptors, so the set is rebuilt before each
  // call.
  WS_FD_ZERO(&set);
  WS_FD_SET(rx, &set);
  ASSERT_EQ(net_select_read(0, &set, 2000), 1);
  EXPECT_TRUE(WS_FD_ISSET(rx, &set));
  char buffer[16] = {};
  // The buffer starts zeroed, so the four received bytes read as a terminated string.
  EXPECT_EQ(net_recv(rx, buffer, sizeof(buffer)), 4);
  EXPECT_STREQ(buffer, "ping");
  // An empty set fails, as it does on Windows.
  WS_FD_ZERO(&set);
  EXPECT_EQ(net_select_read(0, &set, 10), -1);
  net_close(rx);
  net_close(tx);
}

TEST(NetSocket, SendToAClosedPeerFailsWithoutSignal) {
  Listener listener;
  SOCKET s = net_socket(NET_SOCK_STREAM);
  ASSERT_EQ(net_connect(s, "127.0.0.1", listener.port), 0);
  int peer = ::accept(listener.fd, nullptr, nullptr);
  ::close(peer);
  std::string chunk(65536, 'x');
  int result = 0;
  // Early sends can still fill the kernel buffer after the peer closes, so up to 100 chunks of 64
  // KiB are sent; the loop stops at the first negative result.
  for (int i = 0; i < 100 && result >= 0; ++i) result = net_send(s, chunk.data(), chunk.size());
  EXPECT_EQ(result, -1);  // and the process is still here: no SIGPIPE
  net_close(s);
}

TEST(Netchan, ConnectAndReceiveUntilQuiet) {
  Listener listener;
  netchan* ch = netchan_create(NETCHAN_TCP, "127.0.0.1", listener.port, nullptr);
  ASSERT_NE(ch, nullptr);
  ASSERT_EQ(ch->connect(ch), 0);
  EXPECT_EQ(ch->is_connected(ch), 1);
  EXPECT_EQ(ch->closed.load(), 0u);
  int peer = ::accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  // The writer sends from its own thread, so the receive below runs while the data is still
  // arriving.
  std::thread writer([peer] {
    ::send(peer, "abc", 3, 0);
    // Two pieces, the pause well inside the receive's 500 ms of quiet: one receive.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::send(peer, "defgh", 5, 0);
  });
  char buffer[6];
  // The buffer fills first: size - 1 bytes and a NUL.
  EXPECT_EQ(ch->recv_timeout(ch, buffer, sizeof(buffer), 500), 5);
  EXPECT_STREQ(buffer, "abcde");
  writer.join();
  EXPECT_EQ(ch->recv_timeout(ch, buffer, sizeof(buffer), 100), 3);
  EXPECT_STREQ(buffer, "fgh");
  ::close(peer);
  // After the peer closes, the receive returns 0 rather than an error.
  EXPECT_EQ(ch->recv_timeout(ch, buffer, sizeof(buffer), 100), 0);  // peer closed
  EXPECT_EQ(ch->close(ch), 0);
  EXPECT_EQ(ch->closed.load(), 1u);
  EXPECT_EQ(ch->is_connected(ch), 0);
  EXPECT_EQ(ch->close(ch), 0);  // once only
  netchan_destroy(&ch);
}

TEST(Netchan, FailedConnectLeavesNoSocket) {
  for (const char* host : {"127.0.0.1", "no-such-host.invalid"}) {
    // With the invalid host, lookup fails before the port is used, so both loops test a failure
    // path.
    netchan* ch = netchan_create(NETCHAN_TCP, host, ClosedPort(), nullptr);
    ASSERT_NE(ch, nullptr);
    EXPECT_NE(ch->connect(ch), 0) << host;
    // A failed connect must leave no socket stored in the channel.
    EXPECT_EQ(ch->sock.load(), INVALID_SOCKET) << host;
    netchan_destroy(&ch);
  }
}

}  // namespace
