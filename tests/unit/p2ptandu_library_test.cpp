// The P2P client library's calls that work without a peer, and its callback
// thread: events only from its own thread, a callback may call back in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/crypto/aes_text.h"
#include "p2ptandu/P2PTandu.h"
#include "p2ptandu/P2PTandu_test.h"
#include "tests/support/wait_until.h"

namespace {

// Collects callback events under `mu`. WaitFor blocks for up to 5 seconds until at least n events
// have arrived, and returns false on timeout.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  struct Ev {
    int handle, event, param, status;
    std::string text;
    int length;
    std::thread::id thread;
  };
  std::vector<Ev> events;
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return events.size() >= n; });
  }
};

// The callback used by the tests. It copies `len` bytes of the text, or stores an empty string for
// null text. It also records the calling thread, so a test can check that events never come from
// its own thread.
int Record(void* user, int handle, int event, int param, int status, const char* text, int len) {
  auto* s = static_cast<Seen*>(user);
  std::lock_guard<std::mutex> lock(s->mu);
  s->events.push_back({handle, event, param, status, text ? std::string(text, len) : "", len,
                       std::this_thread::get_id()});
  s->cv.notify_all();
  return 0;
}

class P2PTanduLibrary : public ::testing::Test {
 protected:
  // A NAT server address where nothing answers: no peer is ever reachable.
  void SetUp() override {
    // Loopback port 9, where nothing answers, keeps every peer unreachable. TearDown puts the port
    // range and time scale back so later tests start from the defaults.
    P2PTanduTest_SetTimeScale(20);
    ASSERT_EQ(P2PTandu_Init("127.0.0.1", 9, "access"), 0);
  }
  void TearDown() override {
    P2PTandu_Cleanup();
    P2PTandu_SetPortRange(0, 0);
    P2PTanduTest_SetTimeScale(1);
  }
};

// `out` is filled with 'x' beforehand, so a decode that writes nothing would be seen. Bad, empty
// or null input must leave the first byte and the last byte of the buffer as NUL.
TEST_F(P2PTanduLibrary, DecodeGivesThePlainTextOrNothing) {
  char cipher[kAesTextCapacity];
  ASSERT_EQ(ONVIF_EASY_AesEncrypt("service-id-1234", cipher, "the key"), 0);
  char out[P2PTANDU_DECODE_SIZE];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(P2PTandu_Decode(cipher, out, "the key"), 0);
  EXPECT_STREQ(out, "service-id-1234");
  struct Case {
    const char* text;
    const char* key;
  };
  const Case bad[] = {{"not base64 !!", "the key"}, {"", "the key"}, {nullptr, "the key"}};
  for (const Case& c : bad) {
    std::memset(out, 'x', sizeof out);
    P2PTandu_Decode(c.text, out, c.key);
    EXPECT_EQ(out[0], '\0') << (c.text ? c.text : "(null)");
    EXPECT_EQ(out[P2PTANDU_DECODE_SIZE - 1], '\0');
  }
}

TEST_F(P2PTanduLibrary, WithoutPeersConnectFailsThroughTheCallbackThread) {
  Seen seen;
  const int h = P2PTandu_Create();
  ASSERT_GT(h, 0);
  ASSERT_EQ(P2PTandu_SetCallback(h, Record, &seen), 0);
  EXPECT_EQ(P2PTandu_GetDevInfo(h, "DEV-1"), 0);
  const int conn = P2PTandu_Connect(h, "DEV-1", 80, 0);
  EXPECT_GT(conn, 0);
  // The local port is checked at once after Connect returns, before any event arrives.
  EXPECT_NE(P2PTandu_GetLocalPort(h, conn), 0xFFFF) << "the local port is bound at once";
  ASSERT_TRUE(seen.WaitFor(2));
  std::lock_guard<std::mutex> lock(seen.mu);
  // Two events arrive in order: first the device-info result with a nonzero status, then the
  // connection's own event, whose param is the connection handle and whose status is -4.
  EXPECT_EQ(seen.events[0].event, 0x101);
  EXPECT_NE(seen.events[0].status, 0);
  EXPECT_EQ(seen.events[0].text, "DEV-1");
  EXPECT_EQ(seen.events[1].event, 0xff);
  EXPECT_EQ(seen.events[1].param, conn);
  EXPECT_EQ(seen.events[1].status, -4) << "no NAT server: the connection failed";
  EXPECT_EQ(seen.events[1].text, "DEV-1");
  for (auto& e : seen.events) EXPECT_NE(e.thread, std::this_thread::get_id());
  EXPECT_NE(P2PTandu_StartPlay(h, 0, "DEV-1", 0, 0), 0);
  EXPECT_LE(P2PTandu_StartPlayback(h, 0, "DEV-1", 0, "20260101000000"), 0);
  EXPECT_NE(P2PTandu_QueryRecord(h, "DEV-1", 0, "a", "b"), 0);
  EXPECT_NE(P2PTandu_CloudLogin(h, "id", "key", "", "user", "pw", 0), 0);
  EXPECT_EQ(P2PTandu_GetDevList(h), -1) << "no cloud account logged in";
}

// The first callback starts a second connection. The second callback releases the handle twice and
// shuts the library down from inside the callback thread, so exactly two calls must happen.
TEST_F(P2PTanduLibrary, CallbackMayCallBackInAndStopTheLibrary) {
  struct Ctx {
    std::atomic<int> calls{0};
    std::atomic<bool> cleaned{false};
    int handle = 0;
  } ctx;
  auto cb = [](void* user, int h, int event, int param, int, const char*, int) -> int {
    auto* c = static_cast<Ctx*>(user);
    // Calls in: another connection (its event comes later), then the library stops.
    if (++c->calls == 1) {
      P2PTandu_Connect(h, "DEV-2", 80, 0);
    } else {
      P2PTandu_Release(h);
      P2PTandu_Release(h);  // a second release is ignored
      P2PTandu_Cleanup();
      c->cleaned = true;
    }
    return 0;
  };
  ctx.handle = P2PTandu_Create();
  P2PTandu_SetCallback(ctx.handle, cb, &ctx);
  P2PTandu_Connect(ctx.handle, "DEV-1", 80, 0);
  EXPECT_TRUE(zrtest::WaitUntil([&] { return ctx.cleaned.load(); }, 5000));
  EXPECT_EQ(ctx.calls, 2);
  // The library starts again after a cleanup from inside its own callback.
  ASSERT_EQ(P2PTandu_Init("127.0.0.1", 9, nullptr), 0);
  // Init with a null access text must succeed after a cleanup made from within a callback.
  EXPECT_GT(P2PTandu_Create(), 0);
}

TEST_F(P2PTanduLibrary, UnknownHandlesAndClosesAreIgnored) {
  EXPECT_EQ(P2PTandu_Release(12345), -1);
  EXPECT_EQ(P2PTandu_CloseConnection(12345, 1), -1);
  const int h = P2PTandu_Create();
  // Closing an unknown connection on a live handle returns 0, and doing it again returns 0 too. An
  // unknown handle gets -1.
  EXPECT_EQ(P2PTandu_CloseConnection(h, 999), 0);
  EXPECT_EQ(P2PTandu_CloseConnection(h, 999), 0);
  EXPECT_EQ(P2PTandu_Stop(h), 0);
  EXPECT_EQ(P2PTandu_Release(h), 0);
  EXPECT_EQ(P2PTandu_Release(h), -1);
  // After release, Connect returns 0, meaning no connection was made.
  EXPECT_EQ(P2PTandu_Connect(h, "DEV", 80, 0), 0);  // released: no connection
  // A range whose start lies above its end is refused.
  EXPECT_EQ(P2PTandu_SetPortRange(2000, 1000), -1);
  EXPECT_EQ(P2PTandu_SetPortRange(20000, 20100), 0);
}

TEST_F(P2PTanduLibrary, StoppedHandleGetsNoMoreEvents) {
  Seen seen;
  const int h = P2PTandu_Create();
  P2PTandu_SetCallback(h, Record, &seen);
  // The handle is stopped before Connect, so DEV-1's failure event has to be dropped. Only the
  // other handle's DEV-2 event may arrive.
  P2PTandu_Stop(h);
  P2PTandu_Connect(h, "DEV-1", 80, 0);
  const int other = P2PTandu_Create();
  P2PTandu_SetCallback(other, Record, &seen);
  P2PTandu_Connect(other, "DEV-2", 80, 0);
  ASSERT_TRUE(seen.WaitFor(1));
  std::lock_guard<std::mutex> lock(seen.mu);
  ASSERT_EQ(seen.events.size(), 1u);  // events are delivered in order: DEV-1's was dropped
  EXPECT_EQ(seen.events[0].text, "DEV-2");
}

}  // namespace
