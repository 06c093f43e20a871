/*
 * A fixed-size byte ring that holds variable-length records for sessions, each a seven-word
 * little-endian header followed by its payload padded to queue_padded(length). Records are linked
 * oldest to newest by their ring offsets and are never split across the ring's end: push places a
 * record after the newest or, when no room is left there, at offset 0. front reads the oldest and
 * pop drops it. One mutex guards every operation, and used_ counts each record's header and padded
 * payload.
 */
#include "cloud/p2p/p2p_queue.h"

#include <cstring>

namespace p2p {

namespace {
// Marks a missing previous or next record.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Header word indices; word n lies 4 * n bytes into a record.
enum Word { kPadded, kLength, kSlot, kStream, kFlag, kPrevious, kNext };
}  // namespace

// Sizes below kQueueMinSize give no queue.
std::unique_ptr<p2p_queue> p2p_queue::create(uint32_t size) {
  if (size < kQueueMinSize) return nullptr;
  return std::unique_ptr<p2p_queue>(new p2p_queue(size));
}

// Little-endian whatever the host's byte order; set writes the same layout.
uint32_t p2p_queue::get(uint32_t at, int word) const {
  const uint8_t* p = ring_.data() + at + 4 * word;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void p2p_queue::set(uint32_t at, int word, uint32_t value) {
  uint8_t* p = ring_.data() + at + 4 * word;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// -4 means bad arguments, -1 too little total free space, -2 no contiguous room when unwrapped,
// and -3 no room in the gap before the oldest once wrapped. Example: ring 1000, oldest at 200 and
// the newest ending at 900 with need 150: the 100 bytes at the end are too few, but the 200 before
// the oldest suffice, so the record goes at 0.
int p2p_queue::push(const void* data, uint32_t length, int slot, int stream, int flag) {
  const uint32_t size = static_cast<uint32_t>(ring_.size());
  if ((!data && length) || length > size) return -4;
  const uint32_t padded = queue_padded(length);
  const uint32_t need = kQueueHeaderSize + padded;
  std::lock_guard<std::mutex> guard(lock_);
  if (size - used_ < padded + kQueueSlack) return -1;
  uint32_t at = 0;
  if (count_ > 0) {
    const uint32_t end = record_end(newest_);
    if (oldest_ <= newest_) {  // not wrapped: room after the newest, else at the start
      if (size - end >= need) {
        at = end;
      } else if (oldest_ >= need) {
        at = 0;
      } else {
        return -2;
      }
    } else if (oldest_ - end >= need) {
      at = end;
    } else {
      return -3;
    }
  }
  set(at, kPadded, padded);
  set(at, kLength, length);
  set(at, kSlot, static_cast<uint32_t>(slot));
  set(at, kStream, static_cast<uint32_t>(stream));
  set(at, kFlag, static_cast<uint32_t>(flag));
  set(at, kPrevious, count_ ? newest_ : kNone);
  set(at, kNext, kNone);
  if (length) std::memcpy(ring_.data() + at + kQueueHeaderSize, data, length);
  // Clears the padding so that no old bytes stay in it.
  std::memset(ring_.data() + at + kQueueHeaderSize + length, 0, padded - length);
  if (count_) {
    set(newest_, kNext, at);
  } else {
    oldest_ = at;
  }
  newest_ = at;
  ++count_;
  used_ += need;
  return 0;
}

bool p2p_queue::front(p2p_record* out) {
  std::lock_guard<std::mutex> guard(lock_);
  if (count_ == 0) return false;
  out->data = ring_.data() + oldest_ + kQueueHeaderSize;
  out->length = get(oldest_, kLength);
  out->slot = static_cast<int>(get(oldest_, kSlot));
  out->stream = static_cast<int>(get(oldest_, kStream));
  out->flag = static_cast<int>(get(oldest_, kFlag));
  return true;
}

// Emptying the queue resets both offsets to 0, so the next push starts at the ring's beginning.
void p2p_queue::pop() {
  std::lock_guard<std::mutex> guard(lock_);
  if (count_ == 0) return;
  used_ -= kQueueHeaderSize + get(oldest_, kPadded);
  const uint32_t next = get(oldest_, kNext);
  if (--count_ == 0) {
    oldest_ = newest_ = 0;
    return;
  }
  oldest_ = next;
  set(oldest_, kPrevious, kNone);
}

// Drops every record without touching the bytes.
void p2p_queue::reset() {
  std::lock_guard<std::mutex> guard(lock_);
  used_ = count_ = oldest_ = newest_ = 0;
}

bool p2p_queue::empty() {
  std::lock_guard<std::mutex> guard(lock_);
  return count_ == 0;
}

// This is total free space, not contiguous space, so a push can still fail with -2 or -3.
uint32_t p2p_queue::free_space() {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<uint32_t>(ring_.size()) - used_;
}

}  // namespace p2p
