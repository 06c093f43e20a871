// Server names: the reserved ".invalid" domain (the placeholder of a server
// nobody configured) is known without a lookup; dotted addresses need none.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

#include "cloud/p2p/udp.h"

namespace {

struct NameCase {
  const char* host;
  bool invalid;
};

TEST(P2pNames, ReservedInvalidNamesAreRecognised) {
  const NameCase cases[] = {
      {"p2p-nat.invalid", true},   {"nat.zronvif.invalid", true}, {"P2P-NAT.INVALID", true},
      {"p2p-nat.invalid.", true},  {"a.invalid", true},           {"invalid", false},
      {"p2p-nat.invalid.example", false}, {"notinvalid", false},  {"127.0.0.2", false},
      {"", false},
  };
  for (const NameCase& c : cases) EXPECT_EQ(p2p::is_invalid_name(c.host), c.invalid) << c.host;
}

TEST(P2pNames, InvalidNamesDoNotResolveAndDottedOnesNeedNoLookup) {
  in_addr address{};
  EXPECT_FALSE(p2p::resolve_ipv4("p2p-nat.invalid", &address));
  EXPECT_FALSE(p2p::resolve_ipv4("", &address));
  EXPECT_FALSE(p2p::resolve_ipv4(nullptr, &address));
  ASSERT_TRUE(p2p::resolve_ipv4("127.0.0.2", &address));
  EXPECT_EQ(ntohl(address.s_addr), 0x7F000002u);
}

}  // namespace
