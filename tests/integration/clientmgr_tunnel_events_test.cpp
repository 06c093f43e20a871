// The client manager's event queue and thread: log lines reach the callback
// registered for the manager (none before one is), and tunnel calls refuse
// what is not theirs.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/clientmgr/clientmgr.h"
#include "sdk/clientmgr/clientmgr_tunnel.h"

namespace {

struct Received {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<int, std::string>> events;  // code, text

  static int Callback(void* user, clientmgr*, int code, intptr_t tunnel, int state, const char* text, int length) {
    auto* self = static_cast<Received*>(user);
    std::lock_guard<std::mutex> hold(self->lock);
    self->events.emplace_back(code, std::string(text, static_cast<size_t>(length)));
    self->changed.notify_all();
    return tunnel == 0 && state == 0 ? 0 : -1;
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(5), [&] { return events.size() >= count; });
  }
};

TEST(ClientmgrTunnelEvents, LogLinesReachOnlyARegisteredCallback) {
  clientmgr_startup();
  clientmgr* manager = clientmgr_create();
  ASSERT_NE(manager, nullptr);
  clientmgr_log("before any callback %d", 0);
  Received received;
  clientmgr_set_callback(manager, Received::Callback, &received);
  clientmgr_log("line %d", 1);
  ASSERT_TRUE(received.WaitFor(1));
  clientmgr_log("line %d", 2);
  ASSERT_TRUE(received.WaitFor(2));
  {
    std::lock_guard<std::mutex> hold(received.lock);
    ASSERT_EQ(received.events.size(), 2u);
    EXPECT_EQ(received.events[0], std::make_pair(CLIENTMGR_EVENT_LOG, std::string("line 1")));
    EXPECT_EQ(received.events[1], std::make_pair(CLIENTMGR_EVENT_LOG, std::string("line 2")));
  }
  EXPECT_EQ(clientmgr_close_channel(manager, 12345), -3);
  EXPECT_EQ(clientmgr_close_channel(reinterpret_cast<clientmgr*>(0x10), 12345), -1);
  clientmgr_shutdown();
  EXPECT_EQ(clientmgr_close_channel(manager, 12345), -2);
  EXPECT_EQ(clientmgr_open_p2p(manager, "CAM", "u", "p"), -2);
}

}  // namespace
