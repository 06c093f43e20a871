/*
 * Producers push records into a recbuf ring and post the semaphore once per push; the consumer
 * waits on the semaphore, then peeks at the oldest record, reads its payload and pops it. Every
 * method takes the lock and does nothing while ring_ is null, so calls before init or after uninit
 * are ignored.
 */
#include "sdk/runtime/evq.h"

#include "platform/win32/kernel_object.h"
#include "sdk/runtime/semaphore.h"

int evq::init() {
  std::lock_guard<std::mutex> lock(lock_);
  if (ring_) return 0;
  HANDLE semaphore = nullptr;
  // A failed creation also returns 0 and leaves the queue absent, which exists() reports.
  if (zr::sem_create(0, &semaphore) != 0) return 0;
  recbuf* ring = recbuf_create(kRingSize);
  if (!ring) {
    zr::sem_close(semaphore);
    return 0;
  }
  semaphore_ = semaphore;
  ring_ = ring;
  return 0;
}

int evq::uninit() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!ring_) return 0;
  // Posted before closing so that a consumer blocked in wait returns.
  zr::sem_post(semaphore_);
  zr::sem_close(semaphore_);
  semaphore_ = nullptr;
  recbuf_free(ring_);
  ring_ = nullptr;
  return 0;
}

void evq::push(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, const void* data,
               uint32_t length) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!ring_) return;
  recbuf_push(ring_, data, length, w0, w1, w2, w3);
  // Also when the record was dropped: the consumer looks and waits again.
  zr::sem_post(semaphore_);
}

void evq::wait() {
  HANDLE semaphore;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!ring_) return;
    semaphore = semaphore_;
    semaphore->AddRef();  // stays usable if the queue is destroyed meanwhile
  }
  zr::sem_wait(semaphore);
  // Drops the reference taken under the lock.
  CloseHandle(semaphore);
}

void evq::signal() {
  std::lock_guard<std::mutex> lock(lock_);
  if (ring_) zr::sem_post(semaphore_);
}

recbuf_hdr* evq::peek() {
  std::lock_guard<std::mutex> lock(lock_);
  return ring_ ? recbuf_peek(ring_) : nullptr;
}

uint8_t* evq::payload(const recbuf_hdr* record) {
  std::lock_guard<std::mutex> lock(lock_);
  return ring_ ? recbuf_payload(ring_, record) : nullptr;
}

void evq::pop() {
  std::lock_guard<std::mutex> lock(lock_);
  if (ring_) recbuf_pop(ring_);
}

bool evq::exists() const {
  std::lock_guard<std::mutex> lock(lock_);
  return ring_ != nullptr;
}
