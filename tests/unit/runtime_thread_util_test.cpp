/*
 * Tests the thread helpers, the 15-bit random generator, the time and sleep wrappers, and the zr
 * semaphore. Both spellings of start, join and close are paired on one shared counter.
 * thread_join_timeout is checked for its five-second limit using a thread held back by a flag. The
 * semaphore is checked at the limits of its count.
 */
#include "sdk/runtime/thread_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <set>

#include "platform/win32/kernel_object.h"
#include "sdk/runtime/semaphore.h"

namespace {

using Clock = std::chrono::steady_clock;

// Thread body that counts its runs through the atomic passed as its argument.
DWORD Increment(void* argument) {
  static_cast<std::atomic<int>*>(argument)->fetch_add(1);
  return 0;
}

TEST(ThreadUtilTest, StartJoinAndClose) {
  std::atomic<int> runs{0};
  HANDLE a = BeginThread(Increment, &runs);
  HANDLE b = thread_start(Increment, &runs);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  WaitThreadEnd(a);
  thread_join(b);
  // Two runs means both threads finished before their joins returned.
  EXPECT_EQ(runs.load(), 2);
  CloseThreadHandle(a);
  thread_close(b);
}

TEST(ThreadUtilTest, StartExAlwaysAnswersZeroAndStoresTheHandle) {
  std::atomic<int> runs{0};
  HANDLE thread = nullptr;
  EXPECT_EQ(thread_start_ex(&thread, 0, Increment, &runs), 0);
  ASSERT_NE(thread, nullptr);
  thread_join_timeout(thread);
  EXPECT_EQ(runs.load(), 1);

  // Makes the next thread creation fail, so thread_start_ex still returns 0 but writes nullptr
  // over the non-null placeholder.
  zrwin::test::FailNextCreateThread();
  HANDLE failed = reinterpret_cast<HANDLE>(1);
  EXPECT_EQ(thread_start_ex(&failed, 0, Increment, &runs), 0);
  EXPECT_EQ(failed, nullptr);
}

// A thread that outlives the join's patience: it polls its release flag
// (the thread layer under test offers nothing to block on).
DWORD WaitForRelease(void* argument) {
  auto* release = static_cast<std::atomic<bool>*>(argument);
  while (!release->load()) Sleep(5);
  return 0;
}

TEST(ThreadUtilTest, JoinTimeoutGivesUpAfterFiveSeconds) {
  std::atomic<bool> release{false};
  HANDLE thread = thread_start(WaitForRelease, &release);
  ASSERT_NE(thread, nullptr);
  // Keep a handle of our own: the join closes the one it is given.
  HANDLE own = thread;
  // Copying the HANDLE copies only the pointer; the AddRef is what lets own outlive the join's
  // close.
  own->AddRef();
  const auto start = Clock::now();
  thread_join_timeout(thread);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // The join waits about five seconds; the upper bound leaves room for a slow host.
  EXPECT_GE(waited.count(), 4900);
  EXPECT_LT(waited.count(), 8000);
  // Releasing the flag lets the thread end, so it does not outlive the test.
  release.store(true);
  EXPECT_EQ(WaitForSingleObject(own, 5000), WAIT_OBJECT_0);
  CloseHandle(own);
}

TEST(ThreadUtilTest, Random32FollowsTheFifteenBitGenerator) {
  SeedRandom15(1);
  // The classic 15-bit sequence from seed 1: 41, 18467, 6334, 26500.
  EXPECT_EQ(Random32(), (41u << 16) + 18467u);
  EXPECT_EQ(Random32(), (6334u << 16) + 26500u);
  SeedRandom();
  std::set<uint32_t> high_bits;
  for (int i = 0; i < 1000; ++i) {
    const int r = Random15();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 32767);
    high_bits.insert(Random32() >> 31);
  }
  EXPECT_EQ(high_bits.size(), 1u);  // 15 bits shifted by 16 never reach bit 31
}

TEST(ThreadUtilTest, TimeOfDayIsTheWallClockInWholeMilliseconds) {
  long seconds = 0, microseconds = -1;
  GetTimeOfDay(&seconds, &microseconds);
  EXPECT_LE(std::labs(seconds - static_cast<long>(std::time(nullptr))), 2);
  EXPECT_GE(microseconds, 0);
  EXPECT_LT(microseconds, 1000000);
  // A multiple of 1000 microseconds shows the wrapper only has millisecond resolution.
  EXPECT_EQ(microseconds % 1000, 0);
}

TEST(ThreadUtilTest, SleepMsSleeps) {
  const auto start = Clock::now();
  SleepMs(30);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
}

TEST(SemaphoreTest, CountsUpTo65535) {
  HANDLE semaphore = nullptr;
  // Initial counts outside 0 to 65535 are refused with -1.
  EXPECT_EQ(zr::sem_create(65536, &semaphore), -1);
  EXPECT_EQ(zr::sem_create(-1, &semaphore), -1);
  ASSERT_EQ(zr::sem_create(0, &semaphore), 0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  zr::sem_post(semaphore);
  zr::sem_post(semaphore);
  zr::sem_wait(semaphore);
  zr::sem_wait(semaphore);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  zr::sem_close(semaphore);

  ASSERT_EQ(zr::sem_create(65535, &semaphore), 0);
  zr::sem_post(semaphore);  // past the maximum: ignored
  // Exactly 65535 waits succeed, so the extra post did not raise the count.
  for (int i = 0; i < 65535; ++i) ASSERT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  zr::sem_close(semaphore);
}

}  // namespace
