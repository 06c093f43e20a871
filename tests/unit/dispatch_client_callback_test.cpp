// The event queue to the application: order, payloads, overflow, teardown and
// a callback that releases the last reference from the dispatch thread.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sdk/dispatch/client_callback.h"
#include "sdk/runtime/library_life.h"
#include "sdk/dispatch/client_info.h"
#include "sdk/dispatch/timer.h"
#include "platform/win32/thread.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Delivered {
  ZRHandle handle;
  int event, status, param;
  std::string data;
  bool data_non_null;
};

// Collects delivered events; waits are bounded.
struct Sink {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Delivered> events;

  static void Callback(void* user, ZRHandle h, int ev, int st, int p, const void* d, int len) {
    auto* self = static_cast<Sink*>(user);
    std::lock_guard<std::mutex> lock(self->m);
    self->events.push_back({h, ev, st, p,
                            d ? std::string(static_cast<const char*>(d), static_cast<size_t>(len))
                              : std::string(),
                            d != nullptr});
    self->cv.notify_all();
  }
  bool WaitFor(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, limit, [&] { return events.size() >= n; });
  }
};

// Records the push order: observers run under the queue lock, in push order.
struct OrderObserver : CClientCallbackObserver {
  std::vector<int> pushed;
  void OnCallback(void*, ZRHandle, int, int, int param, const void*, int) override {
    pushed.push_back(param);
  }
};

bool WaitUntil(const std::function<bool()>& done, int ms = 5000) { return zrtest::WaitUntil(done, ms); }

TEST(ClientCallback, DeliversEventsFromTwoThreadsInPushOrder) {
  Sink sink;
  OrderObserver order;
  CClientCallback* queue = CSingleton<CClientCallback>::GetInstance();
  ASSERT_NE(queue, nullptr);
  queue->AddObserver(&order);
  queue->SetCallback(&Sink::Callback, &sink);
  const ZRHandle big_handle = static_cast<ZRHandle>(0x7fff123456789abcLL);
  std::vector<std::thread> producers;
  for (int t = 0; t < 2; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const int id = t * 1000 + i;
        std::string text = "event " + std::to_string(id);
        queue->Notify(big_handle, 0x12010, t, id, text.data(), static_cast<int>(text.size()));
      }
    });
  }
  for (auto& p : producers) p.join();
  ASSERT_TRUE(sink.WaitFor(1000));
  queue->RemoveObserver(&order);
  CSingleton<CClientCallback>::ReleaseInstance();

  ASSERT_EQ(order.pushed.size(), 1000u);
  for (size_t i = 0; i < 1000; ++i) {
    const Delivered& d = sink.events[i];
    EXPECT_EQ(d.param, order.pushed[i]) << "delivery " << i;
    EXPECT_EQ(d.handle, big_handle);
    EXPECT_EQ(d.event, 0x12010);
    EXPECT_EQ(d.data, "event " + std::to_string(d.param));
  }
}

TEST(ClientCallback, EmptyPayloadsAndStrings) {
  Sink sink;
  CClientCallback* queue = CSingleton<CClientCallback>::GetInstance();
  queue->SetCallback(&Sink::Callback, &sink);
  queue->Notify(7, 0x12100, 0, 0, nullptr, 0);
  queue->NotifyString(7, 0x12007, 0, "");
  queue->NotifyString(7, 0x12011, -1, "/tmp/x.jpg");
  ASSERT_TRUE(sink.WaitFor(3));
  CSingleton<CClientCallback>::ReleaseInstance();

  EXPECT_TRUE(sink.events[0].data_non_null);
  EXPECT_EQ(sink.events[0].data.size(), 0u);
  EXPECT_EQ(sink.events[1].data, std::string(1, '\0'));
  EXPECT_EQ(sink.events[2].data, std::string("/tmp/x.jpg") + '\0');
  EXPECT_EQ(sink.events[2].status, -1);
}

TEST(ClientCallback, FullQueueDropsWithoutBlockingProducers) {
  std::mutex gate;
  gate.lock();  // the application's callback blocks until the producer is done
  std::atomic<int> delivered{0};
  std::atomic<bool> marker{false};
  struct Ctx {
    std::mutex* gate;
    std::atomic<int>* delivered;
    std::atomic<bool>* marker;
  } ctx{&gate, &delivered, &marker};
  auto blocking = [](void* user, ZRHandle, int event, int, int, const void*, int) {
    auto* c = static_cast<Ctx*>(user);
    std::lock_guard<std::mutex> hold(*c->gate);
    if (event == 0x12100)
      c->marker->store(true);
    else
      c->delivered->fetch_add(1);
  };
  CClientCallback* queue = CSingleton<CClientCallback>::GetInstance();
  queue->SetCallback(blocking, &ctx);
  std::vector<char> chunk(1 << 20, 'x');
  const auto start = Clock::now();
  for (int i = 0; i < 16; ++i) queue->Notify(1, 0x12010, 0, i, chunk.data(), static_cast<int>(chunk.size()));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "producers must never wait";
  // Ten 1 MiB records cannot all fit in 10 MiB with their headers: some were dropped.
  // A small record queued once the dispatcher has taken most of them comes
  // after every record that was kept.
  gate.unlock();
  ASSERT_TRUE(WaitUntil([&] { return delivered.load() >= 9; }));
  queue->Notify(1, 0x12100, 0, 0, nullptr, 0);
  ASSERT_TRUE(WaitUntil([&] { return marker.load(); }));
  EXPECT_LT(delivered.load(), 16);
  EXPECT_GE(delivered.load(), 9);
  CSingleton<CClientCallback>::ReleaseInstance();
}

// The last release waits while the dispatcher delivers what is still queued
// (a stopped play's last events), then a new instance starts empty.
TEST(ClientCallback, LastReleaseDeliversQueuedEventsAndNextInstanceIsFresh) {
  Sink first;
  std::mutex gate;
  gate.lock();
  struct Ctx {
    std::mutex* gate;
    Sink* sink;
  } ctx{&gate, &first};
  auto blocking = [](void* user, ZRHandle h, int ev, int st, int p, const void* d, int len) {
    auto* c = static_cast<Ctx*>(user);
    Sink::Callback(c->sink, h, ev, st, p, d, len);
    std::lock_guard<std::mutex> hold(*c->gate);
  };
  CClientCallback* queue = CSingleton<CClientCallback>::GetInstance();
  queue->SetCallback(blocking, &ctx);
  for (int i = 0; i < 5; ++i) queue->Notify(1, 0x12010, 0, i, nullptr, 0);
  ASSERT_TRUE(first.WaitFor(1));  // the dispatcher holds the first event
  std::atomic<pid_t> releaser_id{0};
  std::thread releaser([&] {
    releaser_id.store(zrtest::ThisThreadId());
    CSingleton<CClientCallback>::ReleaseInstance();
  });
  // The release waits for the dispatcher: the only wait on its way that
  // nobody else holds up.
  ASSERT_TRUE(WaitUntil([&] {
    const pid_t id = releaser_id.load();
    return id != 0 && zrtest::ThreadBlockedSyscall(id) == SYS_futex;
  }));
  gate.unlock();
  releaser.join();
  ASSERT_EQ(first.events.size(), 5u) << "events queued before the last release were lost";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(first.events[i].param, i);

  Sink second;
  const std::set<pid_t> before = zrtest::ThreadIds();
  CClientCallback* fresh = CSingleton<CClientCallback>::GetInstance();
  EXPECT_EQ(CSingleton<CClientCallback>::ReferenceCount(), 1);
  pid_t dispatcher = 0;
  for (pid_t id : zrtest::ThreadIds())
    if (!before.count(id)) dispatcher = id;
  ASSERT_NE(dispatcher, 0);
  // Past its start, in the loop that waits (on the queue's condition) only
  // when it finds the queue empty.
  ASSERT_TRUE(WaitUntil([&] { return zrtest::ThreadBlockedSyscall(dispatcher) == SYS_futex; }));
  fresh->Notify(2, 0x12010, 0, 0, nullptr, 0);  // no callback yet: dropped
  // Of the dispatcher's waits from now on, the first may follow a look
  // before the event was queued; the second follows one after it, so the
  // event was taken by then.
  const long switches = zrtest::ThreadVoluntarySwitches(dispatcher);
  ASSERT_TRUE(WaitUntil([&] { return zrtest::ThreadVoluntarySwitches(dispatcher) >= switches + 2; }));
  fresh->SetCallback(&Sink::Callback, &second);
  fresh->Notify(3, 0x12010, 0, 0, nullptr, 0);
  ASSERT_TRUE(second.WaitFor(1));
  EXPECT_EQ(second.events[0].handle, 3);
  CSingleton<CClientCallback>::ReleaseInstance();
}

// The last user's final event takes the user's reference along: it is
// delivered after the events queued before it, and the queue and its thread
// end only then.
TEST(ClientCallback, AFinalEventHoldsTheQueueUntilItIsDelivered) {
  const int threads_before = zrtest::ProcessThreadCount();
  Sink sink;
  std::mutex gate;
  gate.lock();  // the application's callback waits until the user is gone
  struct Ctx {
    std::mutex* gate;
    Sink* sink;
  } ctx{&gate, &sink};
  auto blocking = [](void* user, ZRHandle h, int ev, int st, int p, const void* d, int len) {
    auto* c = static_cast<Ctx*>(user);
    { std::lock_guard<std::mutex> hold(*c->gate); }
    Sink::Callback(c->sink, h, ev, st, p, d, len);
  };
  CClientCallback* queue = CSingleton<CClientCallback>::GetInstance();
  queue->SetCallback(blocking, &ctx);
  queue->NotifyString(9, 0x12007, 0, "/tmp/a.jpg");
  queue->NotifyStringAndRelease(9, 0x12100, 0, "");  // the only reference goes with it
  EXPECT_EQ(CSingleton<CClientCallback>::ReferenceCount(), 1) << "released before delivery";
  gate.unlock();
  ASSERT_TRUE(sink.WaitFor(2));
  EXPECT_EQ(sink.events[0].event, 0x12007);
  EXPECT_EQ(sink.events[1].event, 0x12100);
  EXPECT_EQ(sink.events[1].handle, 9);
  EXPECT_TRUE(WaitUntil([] { return CSingleton<CClientCallback>::ReferenceCount() == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return zrtest::ProcessThreadCount() <= threads_before; }))
      << "the dispatch thread must end once the final event is out";
}

// A user's last event is never dropped, whatever the queue holds: with the
// ring full it is delivered after everything queued before it, and ordinary
// events that come after it while it waits are dropped, never put before it.
TEST(ClientCallback, ALastEventIsDeliveredWhenTheQueueIsFull) {
  struct Ctx {
    Sink sink;
    std::mutex gate;
  } ctx;
  ctx.gate.lock();  // the application's callback blocks while the queue fills
  auto blocking = [](void* user, ZRHandle h, int ev, int st, int p, const void* d, int len) {
    auto* c = static_cast<Ctx*>(user);
    { std::lock_guard<std::mutex> hold(c->gate); }
    Sink::Callback(&c->sink, h, ev, st, p, d, len);
  };
  CClientCallback* queue = CSingleton<CClientCallback>::GetInstance();
  CSingleton<CClientCallback>::GetInstance();  // the stopping user's reference
  queue->SetCallback(blocking, &ctx);
  std::vector<char> chunk(1 << 20, 'x');
  for (int i = 0; i < 16; ++i) queue->Notify(1, 0x12010, 0, i, chunk.data(), static_cast<int>(chunk.size()));
  // Then small events, until not even a record without data fits.
  for (int i = 0; i < 20000; ++i) queue->Notify(1, 0x12010, 0, 1, chunk.data(), 64);
  queue->NotifyStringAndRelease(9, 0x12100, 0, "");
  queue->Notify(1, 0x12010, 0, 100, nullptr, 0);  // behind the waiting last event
  ctx.gate.unlock();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> hold(ctx.sink.m);
    return !ctx.sink.events.empty() && ctx.sink.events.back().event == 0x12100;
  })) << "the last event was dropped";
  WaitOwedDeliveries();
  std::lock_guard<std::mutex> hold(ctx.sink.m);
  const Delivered& last = ctx.sink.events.back();
  EXPECT_EQ(last.handle, 9);
  EXPECT_EQ(last.data.size(), 1u);
  for (const Delivered& d : ctx.sink.events) EXPECT_NE(d.param, 100) << "an event overtook the last event";
  EXPECT_EQ(CSingleton<CClientCallback>::ReferenceCount(), 1) << "the last event's reference was kept";
  CSingleton<CClientCallback>::ReleaseInstance();
}

// A queue whose dispatch thread could not be started: it is started again with
// the next event; when that fails too the last event is refused and its
// reference given back at once. Either way an end waiting for the owed last
// events returns.
struct NoDispatchCase {
  const char* name;
  bool start_fails_again;  // the start with the event fails as well
};

class ClientCallbackNoDispatch : public ::testing::TestWithParam<NoDispatchCase> {};

TEST_P(ClientCallbackNoDispatch, TheEndDoesNotWaitForever) {
  Sink sink;
  zrwin::test::FailNextCreateThread();
  CClientCallback* queue = CSingleton<CClientCallback>::GetInstance();
  queue->SetCallback(&Sink::Callback, &sink);
  if (GetParam().start_fails_again) zrwin::test::FailNextCreateThread();
  queue->NotifyStringAndRelease(9, 0x12100, 0, "");  // the only reference goes with it
  auto waited = std::make_shared<std::atomic<bool>>(false);
  std::thread end([waited] {
    WaitOwedDeliveries();
    waited->store(true);
  });
  const bool returned = WaitUntil([&] { return waited->load(); });
  if (returned)
    end.join();
  else
    end.detach();  // it would wait for ever
  ASSERT_TRUE(returned) << "the end waits for an event nothing will deliver";
  EXPECT_EQ(CSingleton<CClientCallback>::ReferenceCount(), 0);
  std::lock_guard<std::mutex> hold(sink.m);
  EXPECT_EQ(sink.events.size(), GetParam().start_fails_again ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Starts, ClientCallbackNoDispatch,
                         ::testing::Values(NoDispatchCase{"RetriedWithTheEvent", false},
                                           NoDispatchCase{"FailingTwice", true}),
                         [](const ::testing::TestParamInfo<NoDispatchCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ClientCallback, CallbackMayReleaseTheLastReference) {
  const int threads_before = zrtest::ProcessThreadCount();
  std::atomic<bool> returned{false};
  auto releasing = [](void* user, ZRHandle, int, int, int, const void*, int) {
    CSingleton<CClientCallback>::ReleaseInstance();  // the last one: on the dispatch thread
    static_cast<std::atomic<bool>*>(user)->store(true);
  };
  CClientCallback* queue = CSingleton<CClientCallback>::GetInstance();
  queue->SetCallback(releasing, &returned);
  queue->Notify(1, 0x12100, 0, 0, nullptr, 0);
  ASSERT_TRUE(WaitUntil([&] { return returned.load(); })) << "dispatch thread deadlocked";
  EXPECT_EQ(CSingleton<CClientCallback>::ReferenceCount(), 0);
  EXPECT_TRUE(WaitUntil([&] { return zrtest::ProcessThreadCount() <= threads_before; }))
      << "the dispatch thread must end after its callback returns";
}

// The last release made from inside the callback, with events still queued
// behind the one being delivered: the dispatcher delivers them once the
// callback has returned, then ends; WaitUnjoinedDispatch returns only then.
TEST(ClientCallback, ReleaseFromTheCallbackStillDeliversWhatIsQueued) {
  const int threads_before = zrtest::ProcessThreadCount();
  struct Ctx {
    Sink sink;
    std::mutex gate;
    std::atomic<bool> released{false};
  } ctx;
  ctx.gate.lock();
  auto releasing = [](void* user, ZRHandle h, int ev, int st, int p, const void* d, int len) {
    auto* c = static_cast<Ctx*>(user);
    if (p == 0) {
      std::lock_guard<std::mutex> hold(c->gate);  // the rest is queued meanwhile
      CSingleton<CClientCallback>::ReleaseInstance();  // the last one
      c->released.store(true);
    }
    Sink::Callback(&c->sink, h, ev, st, p, d, len);
  };
  CClientCallback* queue = CSingleton<CClientCallback>::GetInstance();
  queue->SetCallback(releasing, &ctx);
  for (int i = 0; i < 4; ++i) queue->Notify(1, 0x12100, 0, i, nullptr, 0);
  ctx.gate.unlock();
  ASSERT_TRUE(WaitUntil([&] { return ctx.released.load(); })) << "dispatch thread deadlocked";
  WaitOwedDeliveries();
  std::lock_guard<std::mutex> hold(ctx.sink.m);
  ASSERT_EQ(ctx.sink.events.size(), 4u) << "events queued behind the release were lost";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ctx.sink.events[i].param, i);
  EXPECT_EQ(CSingleton<CClientCallback>::ReferenceCount(), 0);
  EXPECT_TRUE(WaitUntil([&] { return zrtest::ProcessThreadCount() <= threads_before; }))
      << "the dispatch thread must end after it delivered the rest";
}

TEST(Singleton, CountsReferencesPerClass) {
  CClientInfo* a = CSingleton<CClientInfo>::GetInstance();
  CClientInfo* b = CSingleton<CClientInfo>::GetInstance();
  EXPECT_EQ(a, b);
  EXPECT_EQ(CSingleton<CClientInfo>::ReferenceCount(), 2);
  CSingleton<CClientInfo>::ReleaseInstance();
  EXPECT_EQ(CSingleton<CClientInfo>::ReferenceCount(), 1);
  CSingleton<CClientInfo>::ReleaseInstance();
  EXPECT_EQ(CSingleton<CClientInfo>::ReferenceCount(), 0);
}

struct CountingTimer : CTimer {
  std::atomic<int> fired{0};
  std::string last;
  std::mutex m;
  void OnTimer(const char* name) override {
    std::lock_guard<std::mutex> lock(m);
    last = name;
    fired.fetch_add(1);
  }
};

TEST(Timer, NamedTimersAnswerForUnknownNamesAndNeverStartAThreadUnasked) {
  const int threads_before = zrtest::ProcessThreadCount();
  {
    CountingTimer timer;
    EXPECT_TRUE(timer.SetTimer("a", 1));
    EXPECT_FALSE(timer.SetTimer("a", 2));
    EXPECT_FALSE(timer.KillTimer("b"));
    EXPECT_FALSE(timer.PauseTimer("b"));
    EXPECT_FALSE(timer.ResumeTimer("b"));
    EXPECT_FALSE(timer.ResetTimer("b"));
    EXPECT_TRUE(timer.PauseTimer("a"));
    EXPECT_TRUE(timer.ResumeTimer("a"));
    EXPECT_EQ(zrtest::ProcessThreadCount(), threads_before);
    EXPECT_TRUE(timer.KillTimer("a"));
  }
  EXPECT_EQ(zrtest::ProcessThreadCount(), threads_before);
}

TEST(Timer, StartedTimerCallsOnTimerWithItsName) {
  CountingTimer timer;
  ASSERT_TRUE(timer.SetTimer("tick", 1));
  ASSERT_TRUE(timer.Start());
  EXPECT_TRUE(WaitUntil([&] { return timer.fired.load() >= 1; }, 4000));
  timer.Stop();
  std::lock_guard<std::mutex> lock(timer.m);
  EXPECT_EQ(timer.last, "tick");
}

}  // namespace
