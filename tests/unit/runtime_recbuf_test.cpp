/*
 * Exercises recbuf, a ring of variable-length records, each stored as a 36-byte header followed by
 * a payload padded to a multiple of four. The tests pin down the size rules, where the padded
 * length plus two headers must fit. They also cover where a record goes when the end of the ring
 * is too short, FIFO order through peek and pop, and byte accounting that counts each record as
 * its padded payload plus one header. A final randomized test checks all of this against a deque
 * model through many wraps.
 */
#include "sdk/runtime/recbuf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <vector>

namespace {

// Lets unique_ptr free the ring with recbuf_free, so every test releases its ring even when an
// ASSERT returns early.
struct RingDeleter {
  void operator()(recbuf* ring) const { recbuf_free(ring); }
};
using Ring = std::unique_ptr<recbuf, RingDeleter>;

Ring MakeRing(uint32_t size) { return Ring(recbuf_create(size)); }

// Pushes length copies of fill with the header words w0, w0+1, w0+2 and w0+3, and returns
// recbuf_push's result: 0 when accepted, -1 when refused.
int PushBytes(recbuf* ring, uint32_t length, uint8_t fill, uint32_t w0 = 0) {
  std::vector<uint8_t> data(length, fill);
  return recbuf_push(ring, data.data(), length, w0, w0 + 1, w0 + 2, w0 + 3);
}

// Padding always adds at least one byte, so an exact multiple of four still grows by four: 4
// becomes 8 and 28 becomes 32. Only 0 stays 0.
TEST(RecbufTest, PaddedSizeRoundsPastTheNextMultipleOfFour) {
  const struct { uint32_t length, padded; } cases[] = {
      {0, 0}, {1, 4}, {3, 4}, {4, 8}, {7, 8}, {8, 12}, {11, 12}, {27, 28}, {28, 32}};
  for (const auto& c : cases) EXPECT_EQ(recbuf_padded_size(c.length), c.padded) << c.length;
}

TEST(RecbufTest, CreateRefusesRingsOf27BytesOrLess) {
  EXPECT_EQ(recbuf_create(0), nullptr);
  EXPECT_EQ(recbuf_create(27), nullptr);
  // A ring smaller than one header is valid but holds nothing.
  Ring small = MakeRing(28);
  ASSERT_TRUE(small);
  EXPECT_EQ(recbuf_size(small.get()), 28u);
  // Even an empty payload needs 72 bytes, so a 28-byte ring refuses every push.
  EXPECT_EQ(PushBytes(small.get(), 0, 0), -1);
  EXPECT_EQ(recbuf_peek(small.get()), nullptr);
}

// A push into an empty ring succeeds when the padded length plus two 36-byte headers is at most
// the ring size: 8119 pads to 8120, and 8120 + 72 = 8192 fits exactly.
TEST(RecbufTest, EmptyRingCapacity) {
  const struct { uint32_t size, length; int result; } cases[] = {
      {100, 27, 0},   // padded 28 + 72 = 100
      {100, 28, -1},  // padded 32 + 72 = 104
      {72, 0, 0},     // an empty payload still needs two headers
      {71, 0, -1},
      {8192, 8120, -1},
      {8192, 8119, 0},
  };
  for (const auto& c : cases) {
    Ring ring = MakeRing(c.size);
    ASSERT_TRUE(ring);
    EXPECT_EQ(PushBytes(ring.get(), c.length, 0xAB), c.result) << c.size << "/" << c.length;
    EXPECT_EQ(recbuf_count(ring.get()), c.result == 0 ? 1u : 0u);
    // bytes_used counts only each record's own header; the second header in the capacity rule is
    // reserved room, not used bytes.
    EXPECT_EQ(recbuf_bytes_used(ring.get()),
              c.result == 0 ? recbuf_padded_size(c.length) + recbuf_header_size : 0u);
  }
}

TEST(RecbufTest, PeekGivesTheRecordAsPushed) {
  Ring ring = MakeRing(256);
  const char text[] = "hello";
  ASSERT_EQ(recbuf_push(ring.get(), text, 5, 10, 20, 30, 40), 0);
  recbuf_hdr* record = recbuf_peek(ring.get());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->length, 5u);
  EXPECT_EQ(record->padded_size, 8u);
  EXPECT_EQ(record->w0, 10u);
  EXPECT_EQ(record->w1, 20u);
  EXPECT_EQ(record->w2, 30u);
  EXPECT_EQ(record->w3, 40u);
  EXPECT_EQ(std::memcmp(recbuf_payload(ring.get(), record), text, 5), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(recbuf_payload(ring.get(), record)) % 4, 0u);
}

TEST(RecbufTest, PopOnEmptyRingChangesNothing) {
  Ring ring = MakeRing(100);
  EXPECT_EQ(recbuf_pop(ring.get()), -1);
  ASSERT_EQ(PushBytes(ring.get(), 4, 1), 0);
  ASSERT_EQ(recbuf_pop(ring.get()), 0);
  EXPECT_EQ(recbuf_pop(ring.get()), -1);
  EXPECT_EQ(recbuf_count(ring.get()), 0u);
  EXPECT_EQ(recbuf_bytes_used(ring.get()), 0u);
  EXPECT_EQ(recbuf_peek(ring.get()), nullptr);
  EXPECT_EQ(PushBytes(ring.get(), 4, 2), 0);  // still usable
}

TEST(RecbufTest, ResetEmptiesTheRing) {
  Ring ring = MakeRing(300);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(PushBytes(ring.get(), 10, 1), 0);
  recbuf_reset(ring.get());
  EXPECT_EQ(recbuf_count(ring.get()), 0u);
  EXPECT_EQ(recbuf_bytes_used(ring.get()), 0u);
  EXPECT_EQ(recbuf_peek(ring.get()), nullptr);
  EXPECT_EQ(recbuf_pop(ring.get()), -1);
  // 227 pads to 228, and 228 + 72 = 300, so after reset the whole ring is available again.
  EXPECT_EQ(PushBytes(ring.get(), 300 - 72 - 1, 1), 0);
}

// Offset of a record's header inside the ring.
uint32_t OffsetOf(recbuf*, recbuf_hdr* record) {
  // The header sits directly before the payload, so its offset is the payload offset minus
  // recbuf_header_size.
  return record->payload - recbuf_header_size;
}

TEST(RecbufTest, EmptyHeaderThatDoesNotFitGoesToTheStart) {
  Ring ring = MakeRing(200);
  ASSERT_EQ(PushBytes(ring.get(), 60, 1), 0);  // 0..100
  ASSERT_EQ(recbuf_pop(ring.get()), 0);
  // At 100 the record (36 + 64) ends exactly at 200: its successor's header
  // goes to the start.
  ASSERT_EQ(PushBytes(ring.get(), 60, 2), 0);
  // 20 pads to 24, so with its 36-byte header the record takes bytes 0 to 60.
  ASSERT_EQ(PushBytes(ring.get(), 20, 3), 0);  // 0..60, before the head at 100
  EXPECT_EQ(PushBytes(ring.get(), 4, 4), -1);  // 60 + 8 + 72 >= 100
  recbuf_hdr* first = recbuf_peek(ring.get());
  ASSERT_NE(first, nullptr);
  // The head is still the record at 100, so peek follows push order, not offsets.
  EXPECT_EQ(OffsetOf(ring.get(), first), 100u);
  EXPECT_EQ(recbuf_payload(ring.get(), first)[0], 2);
  ASSERT_EQ(recbuf_pop(ring.get()), 0);
  recbuf_hdr* second = recbuf_peek(ring.get());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(OffsetOf(ring.get(), second), 0u);
  EXPECT_EQ(recbuf_payload(ring.get(), second)[0], 3);
  ASSERT_EQ(recbuf_pop(ring.get()), 0);
  EXPECT_EQ(recbuf_peek(ring.get()), nullptr);
  EXPECT_EQ(recbuf_bytes_used(ring.get()), 0u);
}

TEST(RecbufTest, RecordThatDoesNotFitBeforeTheEndIsPlacedAtTheStart) {
  Ring ring = MakeRing(200);
  ASSERT_EQ(PushBytes(ring.get(), 60, 1), 0);  // 0..100
  ASSERT_EQ(PushBytes(ring.get(), 8, 2), 0);   // 100..148
  ASSERT_EQ(recbuf_pop(ring.get()), 0);        // head at 100
  // Neither fits at 148; at the start only the smaller one ends before the head.
  EXPECT_EQ(PushBytes(ring.get(), 40, 3), -1);
  // 20 pads to 24, and 0 + 24 + 72 = 96 stays below the head at 100.
  ASSERT_EQ(PushBytes(ring.get(), 20, 4), 0);
  EXPECT_EQ(recbuf_bytes_used(ring.get()), 48u + 60u);  // the skipped end is not counted

  recbuf_hdr* record = recbuf_peek(ring.get());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(recbuf_payload(ring.get(), record)[0], 2);
  ASSERT_EQ(recbuf_pop(ring.get()), 0);
  record = recbuf_peek(ring.get());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(OffsetOf(ring.get(), record), 0u);
  EXPECT_EQ(recbuf_payload(ring.get(), record)[0], 4);
  ASSERT_EQ(recbuf_pop(ring.get()), 0);
  EXPECT_EQ(recbuf_bytes_used(ring.get()), 0u);
}

TEST(RecbufTest, DrainedRingTakesAnyRecordThatFitsItsSize) {
  // Wherever the tail stopped, an empty ring holds a record of size - 72 bytes.
  for (uint32_t first : {0u, 4u, 24u, 60u, 100u, 120u}) {
    Ring ring = MakeRing(200);
    ASSERT_EQ(PushBytes(ring.get(), first, 1), 0);
    ASSERT_EQ(recbuf_pop(ring.get()), 0);
    // 127 pads to 128, and 128 + 72 = 200 is the whole ring, so the push must succeed wherever the
    // previous tail stopped, for example at 160 after first = 120.
    EXPECT_EQ(PushBytes(ring.get(), 127, 2), 0) << "after " << first;
    recbuf_hdr* record = recbuf_peek(ring.get());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->length, 127u);
    EXPECT_EQ(recbuf_payload(ring.get(), record)[126], 2);
    EXPECT_EQ(recbuf_pop(ring.get()), 0);
    EXPECT_EQ(recbuf_pop(ring.get()), -1);
  }
}

// One expected record: the payload bytes and the four header words pushed with it.
struct ModelRecord {
  std::vector<uint8_t> data;
  uint32_t words[4];
};

// Random pushes and pops against a plain FIFO: order, payloads, words and the
// byte accounting must agree through many wraps.
TEST(RecbufTest, KeepsFifoOrderAcrossWrapsAgainstAModel) {
  for (uint32_t size : {100u, 257u, 1000u, 8192u}) {
    Ring ring = MakeRing(size);
    std::deque<ModelRecord> model;
    // Seeding with the ring size makes each run repeat the same sequence.
    std::mt19937 rng(size);
    uint32_t serial = 0;
    uint32_t wraps = 0;
    uint32_t last_offset = 0;
    for (int step = 0; step < 20000; ++step) {
      // About 55% of steps push, so the ring keeps filling up and must both wrap and refuse
      // pushes.
      if (rng() % 100 < 55) {
        ModelRecord r;
        // Lengths run from 0 to size / 3 bytes.
        r.data.resize(rng() % (size / 3 + 1));
        for (auto& b : r.data) b = static_cast<uint8_t>(rng());
        // Serial numbering makes every header word unique, so a record read from the wrong place
        // shows up.
        for (auto& w : r.words) w = serial++;
        const bool was_empty = model.empty();
        const uint32_t need = recbuf_padded_size(r.data.size()) + 2 * recbuf_header_size;
        int rc = recbuf_push(ring.get(), r.data.data(), r.data.size(), r.words[0], r.words[1],
                             r.words[2], r.words[3]);
        // A non-empty ring may refuse for lack of room, but an empty one must accept anything its
        // size allows.
        if (was_empty && need <= size) {
          ASSERT_EQ(rc, 0) << "empty ring refused " << r.data.size();
        }
        // Only accepted records enter the model, so a refusal leaves both sides unchanged.
        if (rc == 0) model.push_back(std::move(r));
      } else {
        recbuf_hdr* record = recbuf_peek(ring.get());
        if (model.empty()) {
          ASSERT_EQ(record, nullptr);
          ASSERT_EQ(recbuf_pop(ring.get()), -1);
          continue;
        }
        ASSERT_NE(record, nullptr);
        const ModelRecord& expected = model.front();
        ASSERT_EQ(record->length, expected.data.size());
        ASSERT_EQ(record->padded_size, recbuf_padded_size(record->length));
        ASSERT_EQ(record->w0, expected.words[0]);
        ASSERT_EQ(record->w3, expected.words[3]);
        ASSERT_TRUE(std::equal(expected.data.begin(), expected.data.end(),
                               recbuf_payload(ring.get(), record)));
        const uint32_t offset = OffsetOf(ring.get(), record);
        // A head offset lower than the previous one means reading went past the end and restarted
        // near the start.
        if (offset < last_offset) ++wraps;
        last_offset = offset;
        ASSERT_EQ(recbuf_pop(ring.get()), 0);
        model.pop_front();
      }
      uint32_t used = 0;
      // After each step the expected usage is each queued record's padded payload plus one header.
      for (const auto& r : model) used += recbuf_padded_size(r.data.size()) + recbuf_header_size;
      ASSERT_EQ(recbuf_count(ring.get()), model.size());
      ASSERT_EQ(recbuf_bytes_used(ring.get()), used);
    }
    // More than ten wraps per size shows the checks ran across the end of the ring many times, not
    // only in its first pass.
    EXPECT_GT(wraps, 10u) << "size " << size;
  }
}

}  // namespace
