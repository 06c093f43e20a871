// The ONVIF layer's start and stop, the callback table and event delivery.
#include <gtest/gtest.h>

#include <atomic>

#include "sdk/onvif/onvif_devctx.h"
#include "sdk/onvif/onvif_manager.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

namespace {

// Shared between the test and the thread that delivers events, so the fields read by both are
// atomic; release_on_event is set before registering and only read afterwards.
struct Counter {
  std::atomic<int> calls{0};
  std::atomic<int> last_code{0};
  std::atomic<intptr_t> last_handle{0};
  bool release_on_event = false;
};

// Stores the code and handle before incrementing calls, so a waiter that sees calls reach n also
// sees that call's values.
void Count(void* user, ZRHandle handle, int code, int, int, const void*, int) {
  auto* c = static_cast<Counter*>(user);
  c->last_code = code;
  c->last_handle = handle;
  // With release_on_event set, the callback releases the very device it is being called for, while
  // inside the delivery.
  if (c->release_on_event) onvif_devctx_release(reinterpret_cast<onvif_devctx*>(handle));
  c->calls++;
}

// Polls until value reaches at_least; false if ms (3000 by default) pass first.
bool WaitFor(const std::atomic<int>& value, int at_least, int ms = 3000) {
  return zrtest::WaitUntil([&] { return value.load() >= at_least; }, ms);
}

// Pushes a marker for a device of its own and waits for its call: one thread
// delivers the queue in order, so everything pushed before has been handled.
bool Drained() {
  onvif_devctx* witness = onvif_devctx_create("127.0.0.1", 82, "u", "p", "");
  if (!witness) return false;
  Counter seen;
  onvif_register_device_callback(witness, Count, &seen);
  onvif_evq_push(witness, 1999, 200, 0);
  const bool done = WaitFor(seen.calls, 1);
  // The witness is released only after its call came or the wait timed out.
  onvif_devctx_release(witness);
  return done;
}

TEST(OnvifManager, StartStopCyclesLeaveNoThreadsOrContexts) {
  // Counted before the first init, so each cycle's uninit must take its threads with it for the
  // counts to match.
  int before = zrtest::ProcessThreadCount();
  for (int i = 0; i < 3; ++i) {
    onvif_manager_init();
    onvif_devctx* ctx = onvif_devctx_create("127.0.0.1", 80, "u", "p", "");
    ASSERT_NE(ctx, nullptr);
    Counter counter;
    onvif_register_device_callback(ctx, Count, &counter);
    // Left registered on purpose: the stop destroys it (the sanitizer build
    // reports a leak otherwise).
    onvif_manager_uninit();
    // The liveness check is made with the registry lock held for the rest of the iteration.
    OnvifRegistryLock hold;
    EXPECT_FALSE(onvif_devctx_is_live(ctx));
  }
  EXPECT_EQ(zrtest::ProcessThreadCount(), before);
}

class OnvifCallbacks : public ::testing::Test {
protected:
  void SetUp() override {
    onvif_manager_init();
    ctx_ = onvif_devctx_create("127.0.0.1", 80, "u", "p", "");
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    onvif_devctx_release(ctx_);
    onvif_manager_uninit();
  }
  onvif_devctx* ctx_ = nullptr;
};

// The second registration replaces the first: only second is called, and with the context's own
// pointer as the handle.
TEST_F(OnvifCallbacks, EventsReachTheLatestPairOnly) {
  Counter first, second;
  onvif_register_device_callback(ctx_, Count, &first);
  onvif_register_device_callback(ctx_, Count, &second);
  onvif_evq_push(ctx_, 20101, 200, 0);
  ASSERT_TRUE(WaitFor(second.calls, 1));
  EXPECT_EQ(second.last_code, 20101);
  EXPECT_EQ(second.last_handle, reinterpret_cast<intptr_t>(ctx_));
  EXPECT_EQ(first.calls, 0);
}

TEST_F(OnvifCallbacks, NotLiveContextsGetNoPair) {
  Counter counter;
  onvif_devctx* gone = onvif_devctx_create("127.0.0.1", 80, "u", "p", "");
  ASSERT_NE(gone, nullptr);
  // The context is destroyed before anything is registered or pushed for it, so both calls below
  // must find it not live.
  onvif_devctx_destroy(gone);
  onvif_register_device_callback(gone, Count, &counter);
  onvif_register_device_callback(ctx_, Count, &counter);  // starts the event thread
  onvif_evq_push(gone, 1001, 200, 0);
  onvif_evq_push(ctx_, 1002, 200, 0);
  ASSERT_TRUE(WaitFor(counter.calls, 1));
  // Everything pushed before the marker has been handled, so a late call for 1001 would already
  // show in calls.
  ASSERT_TRUE(Drained());
  EXPECT_EQ(counter.calls, 1);
  EXPECT_EQ(counter.last_code, 1002);
}

TEST_F(OnvifCallbacks, UnregisteredPairIsNotCalled) {
  Counter counter;
  onvif_register_device_callback(ctx_, Count, &counter);
  onvif_unregister_device_callback(ctx_);
  onvif_evq_push(ctx_, 1001, 200, 0);
  ASSERT_TRUE(Drained());
  EXPECT_EQ(counter.calls, 0);
}

TEST_F(OnvifCallbacks, CallbackMayReleaseItsOwnDevice) {
  onvif_devctx* other = onvif_devctx_create("127.0.0.1", 81, "u", "p", "");
  ASSERT_NE(other, nullptr);
  Counter counter;
  counter.release_on_event = true;
  onvif_register_device_callback(other, Count, &counter);
  onvif_evq_push(other, 1001, 200, 0);
  // Pushed before the callback has run; by the time it is delivered, the first event's callback
  // has released the device.
  onvif_evq_push(other, 1002, 200, 0);  // no pair any more
  ASSERT_TRUE(WaitFor(counter.calls, 1));
  ASSERT_TRUE(Drained());
  EXPECT_EQ(counter.calls, 1);
  OnvifRegistryLock hold;
  EXPECT_FALSE(onvif_devctx_is_live(other));
}

// No init here, so no queue exists; the test passes if the push and destroy return.
TEST(OnvifManagerEvents, PushWithoutEventThreadIsDropped) {
  onvif_devctx* ctx = onvif_devctx_create("127.0.0.1", 80, "u", "p", "");
  ASSERT_NE(ctx, nullptr);
  onvif_evq_push(ctx, 1001, 200, 0);  // no queue: nothing happens
  onvif_devctx_destroy(ctx);
}

}  // namespace
