// The service's own 15-bit random numbers and the ranges made from them.
#include <gtest/gtest.h>

#include "cloud/p2p/rand15.h"

namespace {

TEST(P2pRandom, FifteenBitSequenceAndRanges) {
  // The classic linear congruential generator: seed 1 starts 41, 18467, 6334.
  p2p::rand15_seed(1);
  EXPECT_EQ(p2p::rand15(), 41);
  EXPECT_EQ(p2p::rand15(), 18467);
  EXPECT_EQ(p2p::rand15(), 6334);

  struct Case {
    int low, high;
  };
  const Case cases[] = {{1000, 20000}, {1, 65535}, {3600, 7200}, {5, 5}};
  for (const Case& c : cases) {
    int smallest = c.high, largest = c.low;
    for (int i = 0; i < 20000; ++i) {
      const int v = p2p::rand_range(c.low, c.high);
      ASSERT_GE(v, c.low);
      ASSERT_LE(v, c.high);
      smallest = std::min(smallest, v);
      largest = std::max(largest, v);
    }
    // a + r (b - a) / 32768 never reaches b itself, but spreads over the range.
    if (c.high > c.low) {
      EXPECT_LT(largest, c.high);
      EXPECT_LT(smallest - c.low, (c.high - c.low) / 100 + 1);
      EXPECT_GT(largest - c.low, (c.high - c.low) * 99 / 100 - 1);
    }
  }
}

}  // namespace
