/*
 * Checks the bytefifo ring buffer against its rules: size rounding, write and read limits,
 * wrap-around, a model under random traffic, and ordered hand-over between two threads. Fifo is a
 * unique_ptr that frees the ring with bytefifo_free. A write succeeds only if used + n stays below
 * the size, so a ring always keeps one byte free. A read is all or nothing: asking for more than
 * is stored returns 0 and takes nothing.
 */
#include "sdk/runtime/bytefifo.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

struct FifoDeleter {
  void operator()(bytefifo* ring) const { bytefifo_free(ring); }
};
using Fifo = std::unique_ptr<bytefifo, FifoDeleter>;

// The size is the request rounded down to a multiple of four, plus four. For example 3 gives 0 + 4
// = 4, 4 gives 4 + 4 = 8, and 1023 gives 1020 + 4 = 1024.
TEST(BytefifoTest, SizeIsRoundedPastTheNextMultipleOfFour) {
  const struct { uint32_t requested, size; } cases[] = {
      {0, 4}, {1, 4}, {3, 4}, {4, 8}, {5, 8}, {1023, 1024}, {1024, 1028}};
  for (const auto& c : cases) {
    Fifo ring(bytefifo_create(c.requested));
    ASSERT_TRUE(ring);
    EXPECT_EQ(bytefifo_size(ring.get()), c.size) << c.requested;
  }
}

TEST(BytefifoTest, WriteLimits) {
  Fifo ring(bytefifo_create(1024));
  std::vector<uint8_t> data(2000, 0x5A);
  // A write of a whole ring (1028), of zero or negative length, or to a null ring returns -1 and
  // stores nothing.
  EXPECT_EQ(bytefifo_write(ring.get(), data.data(), 1028), -1);
  EXPECT_EQ(bytefifo_write(ring.get(), data.data(), 0), -1);
  EXPECT_EQ(bytefifo_write(ring.get(), data.data(), -4), -1);
  EXPECT_EQ(bytefifo_write(nullptr, data.data(), 4), -1);
  EXPECT_EQ(bytefifo_used(ring.get()), 0u);
  EXPECT_EQ(bytefifo_write(ring.get(), data.data(), 1027), 1027);
  EXPECT_EQ(bytefifo_write(ring.get(), data.data(), 1), -1);  // 1 + 1027 >= 1028
  EXPECT_EQ(bytefifo_used(ring.get()), 1027u);
}

TEST(BytefifoTest, ReadsAreAllOrNothing) {
  Fifo ring(bytefifo_create(1024));
  uint8_t out[4] = {};
  EXPECT_EQ(bytefifo_read(ring.get(), nullptr, 4), -1);
  for (uint8_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(bytefifo_read(ring.get(), out, 4), 0);
    ASSERT_EQ(bytefifo_write(ring.get(), &i, 1), 1);
  }
  EXPECT_EQ(bytefifo_read(ring.get(), out, 4), 0);
  EXPECT_EQ(bytefifo_used(ring.get()), 3u);
  const uint8_t four = 4;
  ASSERT_EQ(bytefifo_write(ring.get(), &four, 1), 1);
  EXPECT_EQ(bytefifo_read(ring.get(), out, 4), 4);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[3], 4);
  EXPECT_EQ(bytefifo_used(ring.get()), 0u);
}

TEST(BytefifoTest, WriteAndReadWrapAroundTheEnd) {
  // A request of 8 gives a 12-byte ring. After 8 written and 6 read, 2 remain, and 2 + 8 = 10
  // stays below 12. The second write therefore fits but has to wrap.
  Fifo ring(bytefifo_create(8));  // 12 bytes
  const uint8_t first[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t second[8] = {9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t out[10] = {};
  ASSERT_EQ(bytefifo_write(ring.get(), first, 8), 8);
  ASSERT_EQ(bytefifo_read(ring.get(), out, 6), 6);
  ASSERT_EQ(bytefifo_write(ring.get(), second, 8), 8);  // 4 at the end, 4 at the start
  ASSERT_EQ(bytefifo_read(ring.get(), out, 10), 10);
  const uint8_t expected[10] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(std::vector<uint8_t>(out, out + 10), std::vector<uint8_t>(expected, expected + 10));
}

TEST(BytefifoTest, AgreesWithAModelOverRandomTraffic) {
  for (uint32_t requested : {1u, 7u, 64u, 1024u}) {
    Fifo ring(bytefifo_create(requested));
    const uint32_t size = bytefifo_size(ring.get());
    std::deque<uint8_t> model;
    std::mt19937 rng(requested);
    for (int step = 0; step < 20000; ++step) {
      // n runs from 0 to size + 1, so empty, exact-size and oversized requests all occur. The
      // buffer has n + 1 bytes so that data() is valid even when n is 0.
      const int n = static_cast<int>(rng() % (size + 2));
      std::vector<uint8_t> buffer(n + 1);
      if (rng() % 2) {
        for (auto& b : buffer) b = static_cast<uint8_t>(rng());
        const int rc = bytefifo_write(ring.get(), buffer.data(), n);
        // The model applies the same rule as the ring: a write is refused when n is not positive
        // or when the ring would fill.
        if (n <= 0 || n + model.size() >= size) {
          ASSERT_EQ(rc, -1);
        } else {
          ASSERT_EQ(rc, n);
          model.insert(model.end(), buffer.begin(), buffer.begin() + n);
        }
      } else {
        const int rc = bytefifo_read(ring.get(), buffer.data(), n);
        if (static_cast<size_t>(n) > model.size() || n == 0) {
          ASSERT_EQ(rc, 0);
        } else {
          ASSERT_EQ(rc, n);
          ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + n, model.begin()));
          model.erase(model.begin(), model.begin() + n);
        }
      }
      ASSERT_EQ(bytefifo_used(ring.get()), model.size());
    }
  }
}

TEST(BytefifoTest, CarriesPointersBetweenThreadsInOrder) {
  // The HTTP layer's use: 4-byte records written by many, read by one.
  Fifo ring(bytefifo_create(64));
  constexpr uint32_t kCount = 50000;
  // The writer yields while the ring is full and the reader yields while fewer than four bytes are
  // stored. Each value must arrive exactly once and in order.
  std::thread writer([&] {
    for (uint32_t i = 0; i < kCount;) {
      if (bytefifo_write(ring.get(), &i, 4) == 4) ++i;
      else std::this_thread::yield();
    }
  });
  uint32_t expected = 0;
  while (expected < kCount) {
    uint32_t value;
    if (bytefifo_read(ring.get(), &value, 4) == 4) {
      ASSERT_EQ(value, expected);
      ++expected;
    } else {
      std::this_thread::yield();
    }
  }
  writer.join();
}

}  // namespace
