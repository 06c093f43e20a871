#pragma once
// A FIFO of variable-size records in one fixed byte ring, as the forwarding
// layer keeps peer data and pending stream closes. Each record is a header of
// seven 32-bit words (padded size, real length, slot, stream, flag, previous
// and next record as ring offsets) followed by its payload, padded to the next
// multiple of 4 strictly above its length. Push and pop take the queue's lock.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace p2p {

constexpr uint32_t kQueueHeaderSize = 28;
constexpr uint32_t kQueueMinSize = 52;
// A push needs this much free space beyond the padded payload.
constexpr uint32_t kQueueSlack = 56;

inline uint32_t queue_padded(uint32_t length) { return (length / 4 + 1) * 4; }

// The oldest record as `p2p_queue::front` shows it; `data` stays valid until
// that record is popped or the queue is reset.
struct p2p_record {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  int slot = 0;
  int stream = 0;
  int flag = 0;
};

class p2p_queue {
public:
  // Null when size is below 52 bytes.
  static std::unique_ptr<p2p_queue> create(uint32_t size);

  // 0, or a negative code by where the record would not fit: -1 not enough
  // free space in all (free < padded + 56), -2 neither after the newest record
  // nor before the oldest, -3 not between the newest and the oldest (the ring
  // has wrapped), -4 bad arguments.
  int push(const void* data, uint32_t length, int slot, int stream, int flag);
  bool front(p2p_record* out);
  void pop();
  void reset();
  bool empty();
  uint32_t free_space();

private:
  explicit p2p_queue(uint32_t size) : ring_(size) {}
  uint32_t get(uint32_t at, int word) const;
  void set(uint32_t at, int word, uint32_t value);
  uint32_t record_end(uint32_t at) const { return at + kQueueHeaderSize + get(at, 0); }

  std::mutex lock_;
  std::vector<uint8_t> ring_;
  uint32_t used_ = 0;
  uint32_t count_ = 0;
  uint32_t oldest_ = 0;
  uint32_t newest_ = 0;
};

}  // namespace p2p
