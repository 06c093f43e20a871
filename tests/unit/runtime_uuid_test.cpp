/*
 * Tests uuid_string_generate. It needs a buffer of at least 37 bytes, writes 36 lowercase
 * hex-and-dash characters and zeroes the rest of the buffer. The result is a version 1 time-based
 * UUID whose timestamp matches the clock, and it never repeats across threads.
 */
#include "sdk/runtime/uuid.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

TEST(UuidTest, RefusesSmallOrMissingBuffers) {
  char buffer[36];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(uuid_string_generate(buffer, sizeof buffer), -1);
  // A refused call leaves the buffer untouched.
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(36, 'x'));
  EXPECT_EQ(uuid_string_generate(nullptr, 64), -1);
}

TEST(UuidTest, WritesThirtySixCharactersAndClearsTheRest) {
  char exact[37];
  std::memset(exact, 'x', sizeof exact);
  ASSERT_EQ(uuid_string_generate(exact, sizeof exact), 0);
  EXPECT_EQ(std::strlen(exact), 36u);

  char wide[64];
  std::memset(wide, 'x', sizeof wide);
  ASSERT_EQ(uuid_string_generate(wide, sizeof wide), 0);
  EXPECT_EQ(std::strlen(wide), 36u);
  // Every byte past the 36 characters is zeroed, not just one terminator.
  for (size_t i = 36; i < sizeof wide; ++i) ASSERT_EQ(wide[i], '\0') << i;
}

uint64_t Hex(const std::string& text) { return std::stoull(text, nullptr, 16); }

TEST(UuidTest, IsATimeBasedUuidOfNow) {
  char buffer[37];
  ASSERT_EQ(uuid_string_generate(buffer, sizeof buffer), 0);
  const std::string text = buffer;
  ASSERT_EQ(text.size(), 36u);
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash) {
      ASSERT_EQ(text[i], '-') << text;
    } else {
      ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(text[i])) || (text[i] >= 'a' && text[i] <= 'f'))
          << text;
    }
  }
  EXPECT_EQ(text[14], '1') << "version " << text;
  EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << "variant " << text;
  // Bit 0x100 of this group is the lowest bit of the node's first octet, the multicast bit, which
  // must be set.
  EXPECT_TRUE(Hex(text.substr(24, 4)) & 0x100) << text;

  // The 60-bit timestamp is rebuilt from time_hi (the digits after the version digit), time_mid
  // and time_low, and it counts 100-nanosecond intervals.
  const uint64_t timestamp = (Hex(text.substr(15, 3)) << 48) | (Hex(text.substr(9, 4)) << 32) |
                             Hex(text.substr(0, 8));
  // Dividing by 10^7 gives seconds; subtracting 12219292800, the seconds between the UUID epoch
  // and the Unix epoch, makes the value comparable to time().
  const int64_t seconds = static_cast<int64_t>(timestamp / 10000000ull) - 12219292800ll;
  EXPECT_LE(std::llabs(seconds - static_cast<int64_t>(std::time(nullptr))), 5) << text;
}

TEST(UuidTest, NeverRepeatsAcrossThreads) {
  constexpr int kThreads = 8, kEach = 20000;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      made[t].reserve(kEach);
      char buffer[37];
      for (int i = 0; i < kEach; ++i) {
        // A failure stops this thread early, which the size check below then reports.
        if (uuid_string_generate(buffer, sizeof buffer) != 0) return;
        made[t].emplace_back(buffer);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::unordered_set<std::string> all;
  for (const auto& list : made) {
    ASSERT_EQ(list.size(), static_cast<size_t>(kEach));
    for (const auto& text : list) ASSERT_TRUE(all.insert(text).second) << "repeated " << text;
  }
}

}  // namespace
