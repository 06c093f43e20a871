// The Win32 subset the library is written against: threads, locks, events,
// semaphores, ticks, COM start-up and the event log.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/com.h"
#include "platform/win32/eventlog.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "platform/win32/time.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Hands the pointer argument back as the exit code, so passing 42 makes the code 42.
DWORD ReturnArgument(void* argument) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(argument)); }

// Blocks until the event is set and then returns 7, so finishing can be told apart from
// STILL_ACTIVE.
DWORD WaitOnEvent(void* argument) {
  WaitForSingleObject(static_cast<HANDLE>(argument), INFINITE);
  return 7;
}

// ---- threads ----

TEST(Win32ThreadTest, RunsJoinsAndReportsTheExitCode) {
  // The id must be nonzero, must differ from the caller's and must match GetThreadId of the
  // handle.
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, ReturnArgument, reinterpret_cast<void*>(42), 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(GetThreadId(thread), id);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  // Waiting again on an ended thread answers at once.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(thread));
}

TEST(Win32ThreadTest, TimedJoinOfARunningThread) {
  // A manual-reset event stays set, so the thread wakes whenever it reaches its wait.
  HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, WaitOnEvent, release, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  const auto start = Clock::now();
  // The 100 ms timeout must elapse in full, and the thread still reports STILL_ACTIVE.
  EXPECT_EQ(WaitForSingleObject(thread, 100), WAIT_TIMEOUT);
  EXPECT_GE(Clock::now() - start, 100ms);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  SetEvent(release);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(thread);
  CloseHandle(release);
}

TEST(Win32ThreadTest, SeveralWaitersOnOneThread) {
  HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, WaitOnEvent, release, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  std::atomic<int> started{0};
  std::vector<std::future<DWORD>> waiters;
  for (int i = 0; i < 4; ++i) {
    // Each waiter bumps `started` before waiting, so the event is set only after all four are
    // about to wait on the same thread handle.
    waiters.push_back(std::async(std::launch::async, [thread, &started] {
      started.fetch_add(1);
      return WaitForSingleObject(thread, 5000);
    }));
  }
  // Ended once all are about to wait; one that comes late finds it ended all the same.
  ASSERT_TRUE(zrtest::WaitUntil([&] { return started.load() == 4; }, 5000));
  SetEvent(release);
  for (auto& w : waiters) EXPECT_EQ(w.get(), WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(release);
}

TEST(Win32ThreadTest, ClosingTheHandleOfARunningThreadLetsItFinish) {
  // The wait result is not asserted. The count comparison that follows it is the check.
  const int threads_before = zrtest::ProcessThreadCount();
  HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, WaitOnEvent, release, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(CloseHandle(thread));
  SetEvent(release);
  // The thread ends on its own and nothing of it remains.
  zrtest::WaitUntil([&] { return zrtest::ProcessThreadCount() <= threads_before; }, 5000);
  EXPECT_EQ(zrtest::ProcessThreadCount(), threads_before);
  CloseHandle(release);
}

TEST(Win32ThreadTest, JoinedThreadsLeaveNoSystemThreadBehind) {
  // Fifty create, join and close cycles end with the same thread count, so each joined thread was
  // fully reclaimed.
  const int threads_before = zrtest::ProcessThreadCount();
  for (int i = 0; i < 50; ++i) {
    HANDLE thread = CreateThread(nullptr, 0, ReturnArgument, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
  }
  EXPECT_EQ(zrtest::ProcessThreadCount(), threads_before);
}

TEST(Win32ThreadTest, FailHookAndBadArguments) {
  // The hook fails only the next CreateThread, and the call after it succeeds.
  zrwin::test::FailNextCreateThread();
  EXPECT_EQ(CreateThread(nullptr, 0, ReturnArgument, nullptr, 0, nullptr), nullptr);
  HANDLE thread = CreateThread(nullptr, 0, ReturnArgument, nullptr, 0, nullptr);  // once only
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  // These cover a null start routine, null handles, and an event handle passed where a thread or
  // semaphore is expected, each of which is refused.
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(GetThreadId(nullptr), 0u);
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeThread(nullptr, &code));
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(GetThreadId(event), 0u);  // not a thread
  EXPECT_FALSE(ReleaseSemaphore(event, 1, nullptr));  // not a semaphore
  CloseHandle(event);
}

// ---- critical sections ----

TEST(Win32CriticalSectionTest, IsRecursiveAndExcludesOtherThreads) {
  // The owner holds the section three times, through two Enters and one TryEnter, so other threads
  // stay out until three Leaves. `other` leaves again if it did get in, so it never keeps the
  // section.
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);  // the owner may enter again
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  auto other = [&] {
    BOOL got = TryEnterCriticalSection(&section);
    if (got) LeaveCriticalSection(&section);
    return got;
  };
  EXPECT_FALSE(std::async(std::launch::async, other).get());
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);
  EXPECT_FALSE(std::async(std::launch::async, other).get());  // still held once
  LeaveCriticalSection(&section);
  EXPECT_TRUE(std::async(std::launch::async, other).get());
  DeleteCriticalSection(&section);
}

// 4 threads each add 10000 under the guard. Any lost increment would leave the total below 40000.
TEST(Win32CriticalSectionTest, GuardSerialisesIncrements) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        CriticalSectionGuard guard(&section);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&section);
}

// ---- events ----

TEST(Win32EventTest, ManualResetStaysSignalledUntilReset) {
  // A manual-reset event can be waited on any number of times and stays set until ResetEvent.
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);

  HANDLE initially_set = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(initially_set, 0), WAIT_OBJECT_0);
  CloseHandle(initially_set);
}

TEST(Win32EventTest, ManualResetReleasesEveryWaiter) {
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> started{0};
  std::vector<std::future<DWORD>> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.push_back(std::async(std::launch::async, [event, &started] {
      started.fetch_add(1);
      return WaitForSingleObject(event, 5000);
    }));
  }
  // Set once all are about to wait; one that comes late finds it set all the same.
  ASSERT_TRUE(zrtest::WaitUntil([&] { return started.load() == 4; }, 5000));
  SetEvent(event);
  for (auto& w : waiters) EXPECT_EQ(w.get(), WAIT_OBJECT_0);
  CloseHandle(event);
}

TEST(Win32EventTest, AutoResetReleasesOneWaiterAndClears) {
  // The event starts set. The first zero wait consumes the signal and the second times out.
  HANDLE event = CreateEvent(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

  std::atomic<int> started{0}, released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      started.fetch_add(1);
      if (WaitForSingleObject(event, 10000) == WAIT_OBJECT_0) released.fetch_add(1);
    });
  }
  // Both waiters are about to wait before the first set, and the second set comes only after one
  // waiter has been released.
  ASSERT_TRUE(zrtest::WaitUntil([&] { return started.load() == 2; }, 5000));
  SetEvent(event);
  ASSERT_TRUE(zrtest::WaitUntil([&] { return released.load() == 1; }, 5000));
  SetEvent(event);
  for (auto& w : waiters) w.join();
  // Each set released one waiter: a set that released both would have been
  // left standing by the second.
  EXPECT_EQ(released.load(), 2);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(Win32EventTest, TimedWaitTimesOut) {
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  const auto start = Clock::now();
  // The elapsed time must be at least the 60 ms asked for and must stay below 2 s.
  EXPECT_EQ(WaitForSingleObject(event, 60), WAIT_TIMEOUT);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 60ms);
  EXPECT_LT(waited, 2s);
  CloseHandle(event);
}

// ---- semaphores ----

TEST(Win32SemaphoreTest, CountsAndLimits) {
  // Creation is refused for an initial count above the maximum, for a zero maximum and for a
  // negative initial count.
  EXPECT_EQ(CreateSemaphore(nullptr, 2, 1, nullptr), nullptr);
  EXPECT_EQ(CreateSemaphore(nullptr, 0, 0, nullptr), nullptr);
  EXPECT_EQ(CreateSemaphore(nullptr, -1, 5, nullptr), nullptr);

  // The count moves from 1 to 3 after releasing 2. Previous is 1, so one more release exceeds the
  // maximum and is refused. Three waits then succeed and a fourth times out.
  HANDLE semaphore = CreateSemaphore(nullptr, 1, 3, nullptr);
  ASSERT_NE(semaphore, nullptr);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));  // past the maximum
  EXPECT_EQ(previous, 1);                                   // untouched on failure
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  CloseHandle(semaphore);
}

TEST(Win32SemaphoreTest, LargestMaximumAndCrossThreadHandOff) {
  // A maximum of 65535 is accepted. Filling it to the top and draining it completely exercises the
  // full range.
  HANDLE semaphore = CreateSemaphore(nullptr, 0, 65535, nullptr);
  ASSERT_NE(semaphore, nullptr);
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 65535, nullptr));
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));
  for (int i = 0; i < 65535; ++i) ASSERT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);

  constexpr int kCount = 10000;
  std::atomic<int> taken{0};
  std::vector<std::thread> consumers;
  for (int c = 0; c < 4; ++c) {
    consumers.emplace_back([&] {
      // Consumers stop on a 1 s timeout or after taking the last unit. fetch_add returns the
      // earlier value, so +1 == kCount marks the consumer that took the 10000th.
      while (WaitForSingleObject(semaphore, 1000) == WAIT_OBJECT_0) {
        if (taken.fetch_add(1) + 1 == kCount) break;
      }
    });
  }
  // The producer retries with a yield whenever a release is refused, so all 10000 units get
  // through.
  for (int i = 0; i < kCount; ++i) {
    while (!ReleaseSemaphore(semaphore, 1, nullptr)) std::this_thread::yield();
  }
  for (auto& c : consumers) c.join();
  EXPECT_EQ(taken.load(), kCount);
  CloseHandle(semaphore);
}

// ---- time ----

TEST(Win32TimeTest, TickCountIsMonotonicAndFollowsTheOffsetHook) {
  // Across a 20 ms sleep the count must advance at least 20 and less than 2000.
  const DWORD start = GetTickCount();
  Sleep(20);  // the pause the count must follow
  const DWORD later = GetTickCount();
  EXPECT_GE(later - start, 20u);
  EXPECT_LT(later - start, 2000u);

  const uint64_t before = GetTickCount64();
  // An offset of 2^32 moves the 64-bit count by one full wrap. The 32-bit count is unchanged
  // modulo 2^32, so it stays within 2000 of the earlier low bits.
  zrwin::test::SetTickOffset(int64_t{1} << 32);  // one full wrap of the 32-bit count
  const uint64_t shifted = GetTickCount64();
  const DWORD shifted32 = GetTickCount();
  zrwin::test::SetTickOffset(0);
  EXPECT_GE(shifted - before, uint64_t{1} << 32);
  EXPECT_LT(shifted - before, (uint64_t{1} << 32) + 2000);
  EXPECT_LT(static_cast<DWORD>(shifted32 - static_cast<DWORD>(before)), 2000u);
  EXPECT_LT(GetTickCount64() - before, 2000u);  // the real clock again
}

TEST(Win32TimeTest, SystemTimeMatchesTheWallClock) {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  const time_t t = time(nullptr);
  tm parts{};
  gmtime_r(&t, &parts);
  EXPECT_EQ(now.wYear, parts.tm_year + 1900);
  EXPECT_GE(now.wMonth, 1);
  EXPECT_LE(now.wMonth, 12);
  EXPECT_LT(now.wMilliseconds, 1000);
  const uint64_t file_time = GetSystemTimeAsFileTime();
  // File time counts 100 ns intervals since 1601. Subtracting the interval count up to 1970 and
  // dividing by 10^7 gives Unix seconds, which must match time() within 2 s.
  const int64_t seconds = static_cast<int64_t>((file_time - 116444736000000000ull) / 10000000ull);
  EXPECT_LE(std::llabs(seconds - static_cast<int64_t>(t)), 2);
}

// ---- COM ----

TEST(Win32ComTest, StartUpCountsPerThreadAndFailHook) {
  // The count is kept per thread, so the test runs on a fresh thread. The first call gives S_OK
  // and the second S_FALSE. After two uninitialises the count is back to zero, and the next call
  // gives S_OK again.
  auto on_fresh_thread = [] {
    std::vector<HRESULT> results;
    results.push_back(CoInitialize(nullptr));
    results.push_back(CoInitialize(nullptr));
    CoUninitialize();
    CoUninitialize();
    results.push_back(CoInitialize(nullptr));
    CoUninitialize();
    return results;
  };
  EXPECT_EQ(std::async(std::launch::async, on_fresh_thread).get(),
            (std::vector<HRESULT>{S_OK, S_FALSE, S_OK}));

  // The hook fails the next CoInitialize, and that failed call leaves nothing to uninitialise, so
  // the next call on the same thread returns S_OK.
  zrwin::test::FailNextCoInitialize();
  auto failing = [] {
    HRESULT first = CoInitialize(nullptr);
    HRESULT second = CoInitialize(nullptr);
    if (SUCCEEDED(second)) CoUninitialize();
    return std::make_pair(first, second);
  };
  auto [first, second] = std::async(std::launch::async, failing).get();
  EXPECT_TRUE(FAILED(first));
  EXPECT_EQ(second, S_OK);  // a failed start-up does not count
}

// ---- event log and registry ----

struct EventLogFixture : ::testing::Test {
  // TearDown also lifts the registry deny hook, so a test that ends early does not leave the
  // registry denied for later tests.
  void SetUp() override { zrwin::test::CaptureEventLog(true); }
  void TearDown() override {
    zrwin::test::CaptureEventLog(false);
    zrwin::test::DenyRegistry(false);
  }
};

TEST_F(EventLogFixture, ReportIsCapturedWithItsId) {
  HANDLE source = RegisterEventSource(nullptr, "Test Source");
  ASSERT_NE(source, nullptr);
  const char* strings[2] = {"first ", "second"};
  // The strings are joined with no separator, giving "first " + "second". The id is recorded
  // unchanged.
  EXPECT_TRUE(ReportEvent(source, EVENTLOG_WARNING_TYPE, 0, 0x800003E9u, nullptr, 2, 0, strings, nullptr));
  EXPECT_STREQ(zrwin::test::LastEventLogMessage(), "first second");
  EXPECT_EQ(zrwin::test::LastEventLogId(), 0x800003E9u);
  EXPECT_TRUE(DeregisterEventSource(source));
  EXPECT_FALSE(ReportEvent(nullptr, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr));
  EXPECT_FALSE(DeregisterEventSource(nullptr));
}

TEST_F(EventLogFixture, RegistryKeysAndTheDenyHook) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\x", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                           nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const BYTE seven[4] = {7, 0, 0, 0};
  EXPECT_EQ(RegSetValueEx(key, "TypesSupported", 0, REG_DWORD, seven, 4), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // While the hook is on, creating a key fails with access denied and the output key stays null.
  zrwin::test::DenyRegistry(true);
  key = nullptr;
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\x", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(key, nullptr);
}

TEST(Win32MessageTest, SystemMessagesAndModulePath) {
  char text[256];
  // The text is strerror's message followed by "\r\n". Codes 0 and 999999 give 0 and leave the
  // buffer empty. An 8-byte buffer gets fewer than 8 characters written.
  ASSERT_GT(FormatSystemMessage(ENOENT, text, sizeof text), 0u);
  EXPECT_EQ(std::string(text), std::string(std::strerror(ENOENT)) + "\r\n");
  EXPECT_EQ(FormatSystemMessage(0, text, sizeof text), 0u);
  EXPECT_EQ(FormatSystemMessage(999999, text, sizeof text), 0u);
  EXPECT_STREQ(text, "");
  char small[8];
  EXPECT_LT(FormatSystemMessage(ENOENT, small, sizeof small), sizeof small);

  char path[4096];
  // The path of the running executable must include the test binary's name.
  ASSERT_GT(GetModuleFileName(nullptr, path, sizeof path), 0u);
  EXPECT_NE(std::string(path).find("unit_platform_win32_test"), std::string::npos);
}

}  // namespace
