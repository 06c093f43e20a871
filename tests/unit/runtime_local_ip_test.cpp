/*
 * Checks get_local_ip_list: its text lists the host's non-loopback IPv4 addresses, one per
 * newline-ended line, and each thread gets its own buffer, which repeated calls on that thread
 * return again with the same text.
 */
#include "sdk/runtime/local_ip.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <sstream>
#include <string>
#include <thread>

namespace {

TEST(LocalIpTest, OneDottedNonLoopbackAddressPerLine) {
  const char* list = get_local_ip_list();
  ASSERT_NE(list, nullptr);
  const std::string text = list;
  EXPECT_LT(text.size(), 1024u);
  // Empty text means there is no non-loopback address, so there are no lines to check.
  if (text.empty()) GTEST_SKIP() << "this host has no non-loopback IPv4 address";
  EXPECT_EQ(text.back(), '\n');
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    in_addr address{};
    EXPECT_EQ(inet_pton(AF_INET, line.c_str(), &address), 1) << "'" << line << "'";
    // rfind with position 0 only matches at the start of the line, so this rejects any line
    // beginning with 127.
    EXPECT_NE(line.rfind("127.", 0), 0u) << line;
  }
}

TEST(LocalIpTest, EachThreadHasItsOwnText) {
  const char* mine = get_local_ip_list();
  ASSERT_NE(mine, nullptr);
  const std::string before = mine;
  const char* theirs = nullptr;
  std::thread other([&] { theirs = get_local_ip_list(); });
  other.join();
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(std::string(mine), before);
  // Asking again gives the same buffer with the same text.
  EXPECT_EQ(get_local_ip_list(), mine);
  EXPECT_EQ(std::string(mine), before);
}

}  // namespace
