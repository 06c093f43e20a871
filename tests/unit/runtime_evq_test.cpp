#include "sdk/runtime/evq.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

namespace {

using namespace std::chrono_literals;

struct QueueFixture : ::testing::Test {
  evq queue;
  void TearDown() override { queue.uninit(); }
};

TEST_F(QueueFixture, DoesNothingWhileItDoesNotExist) {
  EXPECT_FALSE(queue.exists());
  queue.push(1, 2, 3, 4, "x", 1);
  queue.signal();
  queue.pop();
  queue.wait();  // returns at once
  EXPECT_EQ(queue.peek(), nullptr);
  EXPECT_EQ(queue.uninit(), 0);
}

TEST_F(QueueFixture, PushPeekPop) {
  ASSERT_EQ(queue.init(), 0);
  ASSERT_EQ(queue.init(), 0);  // a second init keeps the queue
  EXPECT_TRUE(queue.exists());
  queue.push(0x30000, 7, 8, 9, "abc", 3);
  queue.push(0x30001, 0, 0, 0, nullptr, 0);
  queue.wait();
  recbuf_hdr* record = queue.peek();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->w0, 0x30000u);
  EXPECT_EQ(record->w3, 9u);
  ASSERT_EQ(record->length, 3u);
  EXPECT_EQ(std::memcmp(queue.payload(record), "abc", 3), 0);
  queue.pop();
  queue.wait();
  record = queue.peek();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->w0, 0x30001u);
  EXPECT_EQ(record->length, 0u);
  queue.pop();
  EXPECT_EQ(queue.peek(), nullptr);
  EXPECT_EQ(queue.uninit(), 0);
  EXPECT_FALSE(queue.exists());
}

TEST_F(QueueFixture, DroppedRecordStillWakesTheConsumer) {
  ASSERT_EQ(queue.init(), 0);
  constexpr int kPushes = 300;  // 8-byte records: fewer than 200 fit in 8192 bytes
  const uint8_t data[8] = {};
  for (int i = 0; i < kPushes; ++i) queue.push(i, 0, 0, 0, data, 8);
  auto waits = std::async(std::launch::async, [&] {
    for (int i = 0; i < kPushes; ++i) queue.wait();
  });
  const bool woke_for_every_push = waits.wait_for(5s) == std::future_status::ready;
  if (!woke_for_every_push) {
    for (int i = 0; i < kPushes; ++i) queue.signal();
  }
  waits.get();
  EXPECT_TRUE(woke_for_every_push);
  int held = 0;
  uint32_t expected = 0;
  while (recbuf_hdr* record = queue.peek()) {
    EXPECT_EQ(record->w0, expected++);  // the oldest records are the ones kept
    queue.pop();
    ++held;
  }
  EXPECT_GT(held, 150);
  EXPECT_LT(held, kPushes);
}

TEST_F(QueueFixture, ManyProducersOneConsumer) {
  ASSERT_EQ(queue.init(), 0);
  constexpr int kProducers = 4, kEach = 2000, kBatch = 32;
  // Per producer the next record expected; written by the consumer, read by
  // the producers.
  std::array<std::atomic<int>, kProducers> next{};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        uint32_t payload = static_cast<uint32_t>(i);
        queue.push(p, i, 0, 0, &payload, sizeof payload);
        if (i % kBatch == kBatch - 1) {
          // The ring holds a few batches, not the whole run: let the consumer
          // take this one first (bounded: a dropped record ends the wait).
          zrtest::WaitUntil([&] { return next[p].load() > i; }, 2000);
        }
      }
    });
  }
  // Per producer the records arrive in order; some may be dropped when the
  // ring is full, never reordered.
  int received = 0, wakes = 0;
  auto consumer = std::async(std::launch::async, [&] {
    while (wakes < kProducers * kEach) {
      queue.wait();
      ++wakes;
      while (recbuf_hdr* record = queue.peek()) {
        uint32_t payload;
        std::memcpy(&payload, queue.payload(record), sizeof payload);
        EXPECT_EQ(payload, record->w1);
        EXPECT_GE(static_cast<int>(record->w1), next[record->w0].load());
        next[record->w0].store(static_cast<int>(record->w1) + 1);
        ++received;
        queue.pop();
      }
    }
  });
  for (auto& t : producers) t.join();
  ASSERT_EQ(consumer.wait_for(10s), std::future_status::ready);
  consumer.get();
  EXPECT_GT(received, kProducers * kEach / 2);
  EXPECT_EQ(queue.peek(), nullptr);
}

TEST_F(QueueFixture, UninitWakesAWaitingConsumer) {
  ASSERT_EQ(queue.init(), 0);
  std::atomic<pid_t> consumer_id{0};
  auto consumer = std::async(std::launch::async, [&] {
    consumer_id.store(zrtest::ThisThreadId());
    queue.wait();
  });
  // Uninit while the consumer waits, not before it began to.
  ASSERT_TRUE(zrtest::WaitUntil(
      [&] { return consumer_id.load() != 0 && zrtest::ThreadBlockedSyscall(consumer_id.load()) == SYS_futex; },
      5000));
  EXPECT_EQ(queue.uninit(), 0);
  EXPECT_EQ(consumer.wait_for(5s), std::future_status::ready);
}

}  // namespace
