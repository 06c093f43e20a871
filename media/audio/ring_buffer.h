#pragma once
// The byte ring between the player's writes and the playback thread's reads:
// writes store what fits, reads take exactly the length asked or nothing.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class CCliRingBuffer {
public:
  explicit CCliRingBuffer(uint32_t capacity);
  // false when the storage cannot be allocated.
  bool Create();
  // Bytes stored (0 when full), -1 for null data or a length <= 0.
  int Write(const void* data, int length);
  // length when that many bytes were queued, else 0 (nothing moves); -1 for a
  // null destination.
  int Read(void* destination, int length);
  // Drops everything queued.
  void Clear();
  // Read without the lock.
  uint32_t GetDataSize() const { return count_.load(); }
  uint32_t GetCapacity() const { return capacity_; }
  // For checks of the ring's state.
  uint32_t GetWritePosition();
  uint32_t GetReadPosition();

private:
  const uint32_t capacity_;
  std::unique_ptr<uint8_t[]> storage_;
  uint32_t write_ = 0;
  uint32_t read_ = 0;
  std::atomic<uint32_t> count_{0};
  std::mutex lock_;
};
