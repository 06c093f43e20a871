// Channel creation, the type table and the Windows Sockets start-up pairing.
#include <gtest/gtest.h>

#include <string>

#include "platform/sockets/winsock.h"
#include "sdk/net/httpcli.h"
#include "sdk/net/net_socket.h"
#include "sdk/net/netchan.h"

namespace {

// A failed WSAStartup and a granted version of 1.1 both give NET_ERR_STARTUP. The count back at
// zero shows the refused 1.1 start was undone as well.
TEST(NetStartup, GrantsTwoZeroAndFailsOtherwise) {
  ASSERT_EQ(net_startup(), 0);
  net_cleanup();
  zrwin::test::FailNextWSAStartup();
  EXPECT_EQ(net_startup(), NET_ERR_STARTUP);
  zrwin::test::SetWSAGrantedVersion(MAKEWORD(1, 1));
  EXPECT_EQ(net_startup(), NET_ERR_STARTUP);
  // Restores the granted version for the tests that follow.
  zrwin::test::SetWSAGrantedVersion(0);
  EXPECT_EQ(zrwin::test::WSAStartupCount(), 0);
}

TEST(Netchan, TypeZeroDefaultsAndPairsStartupWithCleanup) {
  int before = zrwin::test::WSAStartupCount();
  netchan* ch = netchan_create(NETCHAN_TCP, "", 80, nullptr);
  ASSERT_NE(ch, nullptr);
  EXPECT_STREQ(ch->host, "127.0.0.1");
  EXPECT_STREQ(ch->peer_id, "");
  EXPECT_EQ(ch->sock.load(), INVALID_SOCKET);
  EXPECT_EQ(ch->is_connected(ch), 0);
  EXPECT_EQ(zrwin::test::WSAStartupCount(), before + 1);
  netchan_destroy(&ch);
  EXPECT_EQ(ch, nullptr);
  EXPECT_EQ(zrwin::test::WSAStartupCount(), before);
  netchan_destroy(&ch);  // null is ignored
}

// Type 2 is unknown, a 64-character host is too long, and registering operations for TCP is
// refused. A failed WSAStartup also stops creation. With no P2P type registered, a client given a
// peer id fails with HTTPCLI_ERR_NOMEM.
TEST(Netchan, RefusedCreations) {
  EXPECT_EQ(netchan_create(2, "h", 1, nullptr), nullptr);
  EXPECT_EQ(netchan_create(NETCHAN_P2P, "h", 1, "peer"), nullptr);  // nothing registered
  EXPECT_EQ(netchan_create(NETCHAN_TCP, std::string(64, 'h').c_str(), 1, nullptr), nullptr);
  EXPECT_NE(netchan_register_type(NETCHAN_TCP, nullptr), 0);
  zrwin::test::FailNextWSAStartup();
  EXPECT_EQ(netchan_create(NETCHAN_TCP, "h", 1, nullptr), nullptr);
  int code = 0;
  EXPECT_EQ(onvif_httpcli_create("h", 1, nullptr, nullptr, "peer", &code), nullptr);
  EXPECT_EQ(code, HTTPCLI_ERR_NOMEM);
}

struct FakeCalls {
  int init = 0, cleanup = 0, connect = 0, close = 0;
} fake;

// init leaves the socket invalid, and the fifth entry reports only whether mapping is above zero,
// so no network is touched.
const netchan_ops kFakeOps = {
    [](netchan* c) { ++fake.init; c->sock.store(INVALID_SOCKET); return 0; },
    [](netchan*) { ++fake.cleanup; },
    [](netchan*) { ++fake.connect; return 0; },
    [](netchan*) { ++fake.close; return 0; },
    [](netchan* c) { return c->mapping > 0 ? 1 : 0; },
    nullptr,
};

// close and cleanup each run twice: once for ch, and once for the channel the client made for the
// same peer id through the registered operations.
TEST(Netchan, TypeOneUsesTheRegisteredOperations) {
  fake = {};
  ASSERT_EQ(netchan_register_type(NETCHAN_P2P, &kFakeOps), 0);
  netchan* ch = netchan_create(NETCHAN_P2P, "10.1.1.1", 554, "peer-1");
  ASSERT_NE(ch, nullptr);
  EXPECT_STREQ(ch->peer_id, "peer-1");
  EXPECT_EQ(fake.init, 1);
  EXPECT_EQ(ch->connect(ch), 0);
  EXPECT_EQ(ch->send, &netchan_send);
  EXPECT_EQ(netchan_set_state_callback(ch, [](netchan*, int) {}), 0);
  int code = -1;
  onvif_httpcli* client = onvif_httpcli_create("10.1.1.1", 80, "u", "p", "peer-1", &code);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(client->channel->type, NETCHAN_P2P);
  EXPECT_STREQ(client->user, "u");
  onvif_httpcli_destroy(&client);
  netchan_destroy(&ch);
  EXPECT_EQ(fake.close, 2);
  EXPECT_EQ(fake.cleanup, 2);
  // Unregistering puts back the state other tests expect, in which P2P creation fails again.
  netchan_register_type(NETCHAN_P2P, nullptr);
  EXPECT_EQ(netchan_create(NETCHAN_P2P, "h", 1, "peer"), nullptr);
}

}  // namespace
