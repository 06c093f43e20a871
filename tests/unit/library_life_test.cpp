// The library's life with stand-in layers: what a start and an end answer to
// the application's code running on a thread they wait for.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/win32/library_threads.h"
#include "sdk/runtime/library_life.h"
#include "tests/support/wait_until.h"

namespace {

// A thread of the library inside the application's callback: it makes the
// calls it is given once the start or end under way lets it go, and the start
// or end waits for it (as a start joins a thread stopped from its own
// callback, or an end joins a thread whose callback is running).
struct CallbackThread {
  std::function<void()> calls;
  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
  std::thread thread;

  void Start() {
    thread = std::thread([this] {
      AppCallbackScope in_app;
      while (!go.load()) std::this_thread::yield();
      calls();
      done.store(true);
    });
  }
  // From the start's or end's layers: lets the calls run and waits (bounded)
  // for them to return. Whether they did is the answer; the thread is joined
  // afterwards either way, once the life is free again.
  bool LetGoAndWait() {
    go.store(true);
    return zrtest::WaitUntil([this] { return done.load(); }, 10000);
  }
};

CallbackThread* g_callback = nullptr;
std::atomic<bool> g_returned_in_time{false};
std::atomic<int> g_starts{0};

bool StartWaitingForTheCallback() {
  ++g_starts;
  g_returned_in_time.store(g_callback->LetGoAndWait());
  return true;
}
bool StartNothing() {
  ++g_starts;
  return true;
}
void StopWaitingForTheCallback() { g_returned_in_time.store(g_callback->LetGoAndWait()); }
void StopNothing() {}

struct Case {
  const char* name;
  bool during_start;  // else during the end
  std::function<void()> calls;
};

class LibraryLifeCallback : public ::testing::TestWithParam<Case> {};

TEST_P(LibraryLifeCallback, AnswersAtOnceOnAThreadTheStartOrEndWaitsFor) {
  g_starts.store(0);
  CallbackThread callback;
  callback.calls = GetParam().calls;
  g_callback = &callback;
  callback.Start();
  if (GetParam().during_start) {
    LibraryStart(&StartWaitingForTheCallback);
  } else {
    LibraryStart(&StartNothing);
    LibraryEnd(&StopWaitingForTheCallback);
  }
  callback.thread.join();
  EXPECT_TRUE(g_returned_in_time.load()) << "the application's code waited for the start or end it is part of";
  if (GetParam().during_start) {
    // The start the callback's ZRCliInit met is the one that happened.
    EXPECT_EQ(g_starts.load(), 1);
    EXPECT_TRUE(LibraryRunning());
    LibraryEnd(&StopNothing);
  }
  EXPECT_FALSE(LibraryRunning());
  EXPECT_FALSE(LibraryThreadsMayRun());
}

const Case kCases[] = {
    {"InitDuringStart", true, [] { LibraryStart(&StartNothing); }},
    {"AdmissionDuringStart", true,
     [] {
       const AdmittedCall call;
       EXPECT_FALSE(call.admitted());
       EXPECT_FALSE(LibraryAdmitsCalls());
       EXPECT_FALSE(LibraryRunning());
     }},
    {"InitDuringEnd", false, [] { LibraryStart(&StartNothing); }},
    {"UnInitDuringEnd", false, [] { LibraryEnd(&StopNothing); }},
    {"AdmissionDuringEnd", false,
     [] {
       const AdmittedCall call;
       EXPECT_FALSE(call.admitted());
       EXPECT_FALSE(LibraryAdmitsCalls());
     }},
};

INSTANTIATE_TEST_SUITE_P(Calls, LibraryLifeCallback, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The end waits for admitted calls at the point its layers ask, and refuses
// every call from its beginning.
TEST(LibraryLife, TheEndRefusesNewCallsAndWaitsForThoseUnderWay) {
  LibraryStart(&StartNothing);
  std::atomic<bool> call_may_end{false};
  std::atomic<bool> admitted{false};
  std::thread call([&] {
    const AdmittedCall under_way;
    admitted.store(under_way.admitted());
    while (!call_may_end.load()) std::this_thread::yield();
  });
  ASSERT_TRUE(zrtest::WaitUntil([&] { return admitted.load(); }, 10000));
  static std::atomic<bool>* may_end;
  static std::atomic<bool> refused_while_waiting;
  may_end = &call_may_end;
  refused_while_waiting.store(false);
  LibraryEnd([] {
    refused_while_waiting.store(!AdmittedCall().admitted());
    may_end->store(true);
    WaitAdmittedCalls();
  });
  call.join();
  EXPECT_TRUE(refused_while_waiting.load());
  EXPECT_FALSE(AdmittedCall().admitted());
}

// An owed delivery keeps the end of an application thread waiting, and the
// exit rule counting, until it is done.
TEST(LibraryLife, AnEndFromTheApplicationWaitsForOwedDeliveries) {
  LibraryStart(&StartNothing);
  DeliveryOwed();
  std::atomic<bool> ended{false};
  std::thread end([&] {
    LibraryEnd(&StopNothing);
    ended.store(true);
  });
  // The end is under way and waits: a start from the application waits too.
  ASSERT_TRUE(zrtest::WaitUntil([] { return !LibraryRunning(); }, 10000));
  EXPECT_FALSE(ended.load());
  EXPECT_TRUE(LibraryThreadsMayRun());
  DeliveryDone();
  end.join();
  EXPECT_TRUE(ended.load());
  EXPECT_FALSE(LibraryThreadsMayRun());
}

}  // namespace
