// The forwarding layer's record queue, statistics and control messages.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "cloud/p2p/clock.h"
#include "cloud/p2p/forward_control.h"
#include "cloud/p2p/local_reader.h"
#include "cloud/p2p/p2p_queue.h"
#include "cloud/p2p/p2p_stats.h"
#include "cloud/p2p/p2p_test.h"

namespace {

using namespace p2p;

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 3);
  return v;
}

TEST(ForwardQueue, SmallerThanMinimumIsRefused) {
  EXPECT_EQ(p2p_queue::create(51), nullptr);
  EXPECT_NE(p2p_queue::create(52), nullptr);
}

TEST(ForwardQueue, PaddingIsStrictlyAboveTheLength) {
  const struct { uint32_t length, padded; } cases[] = {{0, 4}, {1, 4}, {3, 4}, {4, 8}, {5, 8}, {10400, 10404}};
  for (const auto& c : cases) EXPECT_EQ(queue_padded(c.length), c.padded) << c.length;
}

TEST(ForwardQueue, RecordsComeOutInOrderWithTheirFields) {
  auto q = p2p_queue::create(1000);
  const auto a = Bytes(10, 1), b = Bytes(33, 2);
  ASSERT_EQ(q->push(a.data(), a.size(), 3, 7, 0), 0);
  ASSERT_EQ(q->push(b.data(), b.size(), 4, 8, 9), 0);
  p2p_record r;
  ASSERT_TRUE(q->front(&r));
  EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + r.length), a);
  EXPECT_EQ(r.slot, 3);
  EXPECT_EQ(r.stream, 7);
  q->pop();
  ASSERT_TRUE(q->front(&r));
  EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + r.length), b);
  EXPECT_EQ(r.flag, 9);
  q->pop();
  EXPECT_FALSE(q->front(&r));
  EXPECT_TRUE(q->empty());
}

// A push needs the padded size plus 56 bytes free.
TEST(ForwardQueue, PushFailsWhenFreeSpaceIsBelowPaddedPlus56) {
  auto q = p2p_queue::create(200);
  const auto data = Bytes(200, 0);
  // Free 200: a record of padded 144 needs exactly 200.
  EXPECT_EQ(q->push(data.data(), 143, 1, 1, 0), 0);
  EXPECT_EQ(q->free_space(), 200u - 28 - 144);
  q->reset();
  EXPECT_EQ(q->push(data.data(), 144, 1, 1, 0), -1);  // padded 148 + 56 > 200
  EXPECT_EQ(q->push(nullptr, 4, 1, 1, 0), -4);
}

// Records keep going round the ring; a record that fits neither after the
// newest nor before the oldest waits.
TEST(ForwardQueue, RingWrapsAndReportsWhereARecordDoesNotFit) {
  auto q = p2p_queue::create(512);
  std::vector<uint8_t> data = Bytes(512, 5);
  ASSERT_EQ(q->push(data.data(), 99, 1, 1, 0), 0);   // 0..128
  ASSERT_EQ(q->push(data.data(), 99, 1, 2, 0), 0);   // 128..256
  ASSERT_EQ(q->push(data.data(), 40, 1, 3, 0), 0);   // 256..328
  q->pop();
  q->pop();
  ASSERT_EQ(q->push(data.data(), 100, 1, 4, 0), 0);  // 328..460
  EXPECT_EQ(q->push(data.data(), 230, 1, 9, 0), -2); // 308 free, but not in one piece
  ASSERT_EQ(q->push(data.data(), 99, 1, 5, 0), 0);   // 0..128: wrapped
  // 180 bytes free, but only 128 of them between the newest and the oldest.
  EXPECT_EQ(q->push(data.data(), 100, 1, 9, 0), -3);
  q->pop();
  ASSERT_EQ(q->push(data.data(), 100, 1, 6, 0), 0);  // 128..260
  p2p_record r;
  for (int stream : {4, 5, 6}) {
    ASSERT_TRUE(q->front(&r));
    EXPECT_EQ(r.stream, stream);
    EXPECT_EQ(std::memcmp(r.data, data.data(), r.length), 0);
    q->pop();
  }
  EXPECT_TRUE(q->empty());
  EXPECT_EQ(q->free_space(), 512u);
}

TEST(ForwardStats, CountsBytesAndLeavesEmptyUpdatesAlone) {
  p2p_stats s;
  s.update(0, 0);
  EXPECT_EQ(s.read().total_in, 0u);
  s.update(100, 0);
  s.update(0, 50);
  const auto v = s.read();
  EXPECT_EQ(v.total_in, 100u);
  EXPECT_EQ(v.total_out, 50u);
}

TEST(ForwardStats, RatesAreKilobytesPerSecondOverTheWindow) {
  p2p_stats s;
  s.update(20480, 10240);
  // The clock moves 3 s on at once: the next update closes the window.
  p2p::test::SetWallClockOffset(3000);
  s.update(1, 1);
  const auto v = s.read();
  p2p::test::SetWallClockOffset(0);
  ASSERT_GT(v.window_start_s, v.start_s);
  const float seconds = static_cast<float>(v.window_start_s - v.start_s);
  EXPECT_NEAR(v.rate_in, 20.0f / seconds, 0.01f);
  EXPECT_NEAR(v.rate_out, 10.0f / seconds, 0.01f);
  EXPECT_NEAR(v.rate_total, 30.0f / seconds, 0.01f);
  EXPECT_EQ(v.window_in, 1u);  // the new window starts with the bytes of that update
}

TEST(ForwardControl, MessagesAre24BytesBigEndian) {
  uint8_t m[kControlSize];
  encode_control(m, kControlOpen, 0x1234, "127.0.0.1", 60322);
  EXPECT_EQ(m[0], 0x12);
  EXPECT_EQ(m[1], 0x34);
  EXPECT_STREQ(reinterpret_cast<char*>(m + 2), "127.0.0.1");
  EXPECT_EQ(m[21], 0);
  EXPECT_EQ(m[22], 60322 >> 8);
  EXPECT_EQ(m[23], 60322 & 0xFF);
  encode_control(m, kControlOpen, 1, "0123456789012345678901234", 1);
  EXPECT_EQ(m[21], 0);  // at most 19 characters and the NUL
  encode_control(m, kControlClose, 0xFFFE, "ignored", 80);
  EXPECT_EQ(m[0], 0xFF);
  EXPECT_EQ(m[1], 0xFE);
  for (size_t i = 2; i < kControlSize; ++i) EXPECT_EQ(m[i], 0) << i;
  uint16_t id = 0;
  EXPECT_TRUE(control_connection(m, kControlSize, &id));
  EXPECT_EQ(id, 0xFFFE);
  EXPECT_FALSE(control_connection(m, 1, &id));
}

// One gauge answers question after question: after each read of the client
// it tells exactly what the client has taken of what was written, and
// whether the client has closed its socket.
TEST(ForwardReadGauge, OneGaugeFollowsEveryReadOfTheClient) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  const int service = accept(listener, nullptr, nullptr);
  ASSERT_GE(service, 0);
  const auto data = Bytes(20000, 7);
  ASSERT_EQ(send(service, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  // The client's kernel has acknowledged every byte (bounded wait).
  int unacknowledged = -1;
  for (int i = 0; i < 5000 && unacknowledged != 0; ++i) {
    if (ioctl(service, SIOCOUTQ, &unacknowledged) != 0) break;
    if (unacknowledged != 0) usleep(1000);
  }
  ASSERT_EQ(unacknowledged, 0);
  ClientReadGauge gauge;
  size_t taken = 0;
  for (int question = 0; question < 200; ++question) {
    uint8_t buffer[100];
    const ssize_t n = recv(client, buffer, sizeof buffer, 0);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof buffer));
    taken += sizeof buffer;
    EXPECT_EQ(gauge.bytes_read_by_client(service, data.size()), static_cast<int64_t>(taken)) << question;
  }
  // A client that ends its sending still reads; one that closed its socket does not.
  EXPECT_FALSE(gauge.client_closed(service));
  shutdown(client, SHUT_WR);
  EXPECT_FALSE(gauge.client_closed(service));
  close(client);
  EXPECT_TRUE(gauge.client_closed(service));
  close(service);
  close(listener);
}

}  // namespace
