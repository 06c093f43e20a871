/*
 * Keeps a fixed byte ring under one mutex, with the queued count also held atomically so it can be
 * read without the lock; writes store what fits and wrap at the end of storage, reads are all or
 * nothing.
 */
#include "media/audio/ring_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

CCliRingBuffer::CCliRingBuffer(uint32_t capacity) : capacity_(capacity) {}

// Recreating drops anything queued; until it succeeds, Write and Read return 0.
bool CCliRingBuffer::Create() {
  std::lock_guard<std::mutex> guard(lock_);
  if (capacity_ == 0) return false;
  storage_.reset(new (std::nothrow) uint8_t[capacity_]);
  write_ = read_ = 0;
  count_ = 0;
  return storage_ != nullptr;
}

int CCliRingBuffer::Write(const void* data, int length) {
  if (!data || length <= 0) return -1;
  std::lock_guard<std::mutex> guard(lock_);
  if (!storage_) return 0;
  uint32_t count = count_.load();
  uint32_t free_bytes = capacity_ - count;
  uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(length), free_bytes);
  if (n == 0) return 0;
  const auto* src = static_cast<const uint8_t*>(data);
  // First span: up to the reader when behind it, else up to the end.
  uint32_t first = std::min(n, capacity_ - write_);
  // E.g. capacity 8, write position 6, 4 bytes: 2 go to 6..7, 2 to 0..1, and the write position
  // becomes 2; the second copy is empty when no wrap happens.
  std::memcpy(storage_.get() + write_, src, first);
  std::memcpy(storage_.get(), src + first, n - first);
  write_ = (write_ + n) % capacity_;
  count_ = count + n;
  return static_cast<int>(n);
}

int CCliRingBuffer::Read(void* destination, int length) {
  if (!destination) return -1;
  if (length <= 0) return 0;
  std::lock_guard<std::mutex> guard(lock_);
  uint32_t count = count_.load();
  if (!storage_ || count < static_cast<uint32_t>(length)) return 0;
  auto* dst = static_cast<uint8_t*>(destination);
  uint32_t n = static_cast<uint32_t>(length);
  uint32_t first = std::min(n, capacity_ - read_);
  std::memcpy(dst, storage_.get() + read_, first);
  std::memcpy(dst + first, storage_.get(), n - first);
  read_ = (read_ + n) % capacity_;
  count_ = count - n;
  return length;
}

// Keeps the storage; only the positions and count reset.
void CCliRingBuffer::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  write_ = read_ = 0;
  count_ = 0;
}

uint32_t CCliRingBuffer::GetWritePosition() {
  std::lock_guard<std::mutex> guard(lock_);
  return write_;
}

uint32_t CCliRingBuffer::GetReadPosition() {
  std::lock_guard<std::mutex> guard(lock_);
  return read_;
}
