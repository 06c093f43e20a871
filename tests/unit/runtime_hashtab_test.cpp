/*
 * Checks hashtab: bucket sizing, growth at three quarters load, insert/find/remove results,
 * caller-given hash and equality, foreach order and stopping, removal during a walk, and
 * HashtabLock across threads. Table is a unique_ptr that destroys the table with hashtab_destroy.
 * Values are non-zero integers cast to pointers by Value, because find and remove return null for
 * a missing key.
 */
#include "sdk/runtime/hashtab.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct TableDeleter {
  void operator()(hashtab* table) const { hashtab_destroy(table); }
};
using Table = std::unique_ptr<hashtab, TableDeleter>;

Table MakePtrTable(uint32_t size) {
  return Table(hashtab_create(size, hashtab_ptr_hash, hashtab_ptr_equal));
}

void* Value(uintptr_t v) { return reinterpret_cast<void*>(v); }

// The bucket count is the smallest power of two strictly above 4/3 of the request. For example 6
// gives 8, which is not above 8, so 16. 768 gives 1024, so 2048, and 1536 gives 2048, so 4096.
TEST(HashtabTest, BucketCountIsThePowerOfTwoAboveFourThirdsOfTheSize) {
  const struct { uint32_t requested, buckets; } cases[] = {
      {0, 1}, {1, 2}, {2, 4}, {3, 8}, {5, 8}, {6, 16}, {768, 2048}, {1024, 2048}, {1536, 4096}};
  for (const auto& c : cases) {
    Table table = MakePtrTable(c.requested);
    ASSERT_TRUE(table);
    EXPECT_EQ(hashtab_bucket_count(table.get()), c.buckets) << c.requested;
    EXPECT_EQ(hashtab_count(table.get()), 0u);
  }
}

// Heap objects give distinct keys. 1536 entries are exactly 3/4 of 2048 and keep the bucket count.
// The 1537th passes it and doubles the count to 4096, and every entry must still be found after
// the move.
TEST(HashtabTest, GrowsWhenTheCountPassesThreeQuartersOfTheBuckets) {
  Table table = MakePtrTable(1024);
  std::vector<std::unique_ptr<int>> objects;
  for (int i = 0; i < 1537; ++i) objects.push_back(std::make_unique<int>(i));
  for (int i = 0; i < 1536; ++i) {
    ASSERT_EQ(hashtab_insert(table.get(), objects[i].get(), Value(i + 1)), nullptr);
  }
  EXPECT_EQ(hashtab_bucket_count(table.get()), 2048u);
  ASSERT_EQ(hashtab_insert(table.get(), objects[1536].get(), Value(1537)), nullptr);
  EXPECT_EQ(hashtab_bucket_count(table.get()), 4096u);
  EXPECT_EQ(hashtab_count(table.get()), 1537u);
  for (int i = 0; i < 1537; ++i) {
    ASSERT_EQ(hashtab_find(table.get(), objects[i].get()), Value(i + 1)) << i;
  }
}

TEST(HashtabTest, SmallTableGrowsAndKeepsEveryEntry) {
  Table table = MakePtrTable(0);
  // Keys are multiples of 8, like aligned pointers. 100 entries pass 3/4 of 128, which is 96, so
  // the table ends with 256 buckets.
  for (uintptr_t k = 1; k <= 100; ++k) hashtab_insert(table.get(), Value(k * 8), Value(k));
  EXPECT_EQ(hashtab_count(table.get()), 100u);
  EXPECT_EQ(hashtab_bucket_count(table.get()), 256u);
  for (uintptr_t k = 1; k <= 100; ++k) EXPECT_EQ(hashtab_find(table.get(), Value(k * 8)), Value(k));
}

TEST(HashtabTest, InsertFindRemove) {
  Table table = MakePtrTable(16);
  int a = 0, b = 0;
  EXPECT_EQ(hashtab_find(table.get(), &a), nullptr);
  EXPECT_EQ(hashtab_contains(table.get(), &a), 0);
  EXPECT_EQ(hashtab_insert(table.get(), &a, Value(1)), nullptr);
  EXPECT_EQ(hashtab_insert(table.get(), &b, Value(2)), nullptr);
  EXPECT_EQ(hashtab_contains(table.get(), &a), 1);
  EXPECT_EQ(hashtab_find(table.get(), &b), Value(2));

  // Replacing returns the old value and keeps the count.
  EXPECT_EQ(hashtab_insert(table.get(), &a, Value(3)), Value(1));
  EXPECT_EQ(hashtab_count(table.get()), 2u);
  EXPECT_EQ(hashtab_find(table.get(), &a), Value(3));

  // remove returns the value it took out. A second remove finds nothing and returns null.
  EXPECT_EQ(hashtab_remove(table.get(), &a), Value(3));
  EXPECT_EQ(hashtab_remove(table.get(), &a), nullptr);
  EXPECT_EQ(hashtab_contains(table.get(), &a), 0);
  EXPECT_EQ(hashtab_count(table.get()), 1u);
  EXPECT_EQ(hashtab_find(table.get(), &b), Value(2));
}

// Hashes the text, not the address, as h * 31 + byte. Two different buffers holding the same
// characters therefore count as one key.
uint32_t TextHash(const void* key) {
  uint32_t h = 0;
  for (const char* p = static_cast<const char*>(key); *p; ++p) h = h * 31 + static_cast<uint8_t>(*p);
  return h;
}
int TextEqual(const void* a, const void* b) {
  return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
}
// Every key gets the same hash, so all entries share one chain.
uint32_t SameHash(const void*) { return 7; }

TEST(HashtabTest, UsesTheGivenHashAndEquality) {
  Table table(hashtab_create(8, TextHash, TextEqual));
  std::string one = "camera", other = "camera", third = "player";
  ASSERT_NE(one.c_str(), other.c_str());
  hashtab_insert(table.get(), one.c_str(), Value(1));
  EXPECT_EQ(hashtab_find(table.get(), other.c_str()), Value(1));
  EXPECT_EQ(hashtab_insert(table.get(), other.c_str(), Value(2)), Value(1));
  EXPECT_EQ(hashtab_count(table.get()), 1u);
  EXPECT_EQ(hashtab_find(table.get(), third.c_str()), nullptr);
}

struct Walk {
  std::vector<uintptr_t> seen;
  size_t stop_after = SIZE_MAX;
  hashtab* remove_from = nullptr;
};

// Records the value and, if asked, removes the entry it was given. It returns 1 to go on and 0
// once stop_after values have been seen, which ends the walk.
int Visit(const void* key, void* value, void* argument) {
  auto* walk = static_cast<Walk*>(argument);
  walk->seen.push_back(reinterpret_cast<uintptr_t>(value));
  if (walk->remove_from) hashtab_remove(walk->remove_from, key);
  return walk->seen.size() < walk->stop_after ? 1 : 0;
}

TEST(HashtabTest, ForeachWalksChainsInInsertionOrderAndStopsOnZero) {
  // One hash for all keys: a single chain, in insertion order.
  Table table(hashtab_create(64, SameHash, hashtab_ptr_equal));
  for (uintptr_t k = 1; k <= 10; ++k) hashtab_insert(table.get(), Value(k * 16), Value(k));
  Walk all;
  hashtab_foreach(table.get(), Visit, &all);
  EXPECT_EQ(all.seen, (std::vector<uintptr_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

  Walk three;
  three.stop_after = 3;
  hashtab_foreach(table.get(), Visit, &three);
  EXPECT_EQ(three.seen, (std::vector<uintptr_t>{1, 2, 3}));
}

// Removing the current entry during foreach must not skip or end the walk: all 50 are visited and
// the table ends empty.
TEST(HashtabTest, ForeachVisitorMayRemoveTheEntryItIsGiven) {
  Table table = MakePtrTable(1024);
  std::vector<std::unique_ptr<int>> objects;
  for (int i = 0; i < 50; ++i) {
    objects.push_back(std::make_unique<int>(i));
    hashtab_insert(table.get(), objects.back().get(), Value(i + 1));
  }
  Walk walk;
  walk.remove_from = table.get();
  hashtab_foreach(table.get(), Visit, &walk);
  EXPECT_EQ(walk.seen.size(), 50u);
  EXPECT_EQ(hashtab_count(table.get()), 0u);
}

// Each thread inserts 2000 distinct keys and removes those with odd i, leaving 1000 per thread and
// 4000 in all. The insert and remove for one key happen under the same HashtabLock hold, which
// ends with its scope.
TEST(HashtabTest, LockSerialisesUsersOnSeveralThreads) {
  Table table = MakePtrTable(1024);
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const void* key = Value(static_cast<uintptr_t>(t * kEach + i + 1) * 8);
        HashtabLock hold(table.get());
        hashtab_insert(table.get(), key, Value(1));
        if (i % 2) hashtab_remove(table.get(), key);
      }
    });
  }
  for (auto& t : threads) t.join();
  HashtabLock hold(table.get());
  EXPECT_EQ(hashtab_count(table.get()), static_cast<uint32_t>(kThreads * kEach / 2));
}

TEST(HashtabTest, PtrHelpers) {
  EXPECT_EQ(hashtab_ptr_equal(Value(8), Value(8)), 1);
  EXPECT_EQ(hashtab_ptr_equal(Value(8), Value(16)), 0);
  // The pointer hash keeps the low 32 bits of the address.
  EXPECT_EQ(hashtab_ptr_hash(Value(0x1234567890ABCDEFull)), 0x90ABCDEFu);
}

}  // namespace
