#pragma once
// An event queue: a record ring of 8192 bytes, a counting semaphore and a lock,
// drained by one consumer thread. The library has two process-wide queues with
// the same behaviour (the client manager's and the ONVIF layer's); each is an
// instance of this class behind its own set of named functions.
#include <cstdint>
#include <mutex>

#include "platform/win32/sync.h"
#include "sdk/runtime/recbuf.h"

class evq {
public:
  static constexpr uint32_t kRingSize = 8192;

  // 0; does nothing when the queue exists.
  int init();
  // 0; releases one count to wake the consumer, then destroys the queue.
  int uninit();
  // Pushes under the lock and releases one count, also when the record did not fit.
  void push(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, const void* data, uint32_t length);
  void wait();
  void signal();
  // Oldest record or null (the consumer alone pops, so it stays valid).
  recbuf_hdr* peek();
  uint8_t* payload(const recbuf_hdr* record);
  void pop();
  bool exists() const;

private:
  // The lock lives as long as the object (constant-initialised, so a
  // process-wide queue is usable at any time), which lets a producer that races
  // with uninit() find the queue gone instead of a destroyed lock.
  mutable std::mutex lock_;
  HANDLE semaphore_ = nullptr;
  recbuf* ring_ = nullptr;
};
