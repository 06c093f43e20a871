#include "sdk/dispatch/client_callback.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/runtime/library_life.h"
#include "sdk/runtime/recbuf.h"
#include "sdk/runtime/thread_util.h"

// A queued event: the payload starts with the 64-bit handle (the record's
// caller words are 32-bit), followed by the event's data; the words are
// what to do once it is delivered, event code, status and parameter.
struct CClientCallback::Shared {
  std::mutex queue_lock;  // the ring and the observers
  std::condition_variable queued;  // with queue_lock: a record came, or the stop
  recbuf* ring = nullptr;
  // Users' last events that found the ring full, in queue order: they are
  // delivered whatever the ring holds, after it. While any waits here the
  // ring takes no other event, so none overtakes them.
  struct Final {
    ZRHandle handle;
    int event, status, param;
    std::string data;
  };
  std::deque<Final> finals;
  std::vector<CClientCallbackObserver*> observers;

  std::mutex start_lock;  // the owner's thread handle, while a start may be retried

  std::mutex callback_lock;  // the callback and its context, as a pair
  ZRCliCallback callback = nullptr;
  void* user = nullptr;

  std::atomic<bool> running{true};
  std::atomic<DWORD> thread_id{0};
  // Set when the last reference went on the dispatch thread itself: nobody
  // joins the thread, it is counted among the ones still delivering.
  std::atomic<bool> unjoined{false};

  ~Shared() { recbuf_free(ring); }
};

namespace {
constexpr int kIdlePollMs = 100;

constexpr uint32_t kHandleBytes = sizeof(int64_t);

// Dispatch threads whose instance is gone and that nobody joins (they still
// deliver what was queued before the end), and queued last events that still
// carry their user's reference to the queue (a stopped play's 0x12100), are
// deliveries the library owes (DeliveryOwed to DeliveryDone): an end of the
// library waits for them, and while any is owed the library's threads may run.

// What the dispatch thread does once a record is delivered.
constexpr uint32_t kNothingAfter = 0;
constexpr uint32_t kReleaseAfter = 1;  // give up the reference the record carries

void Deliver(CClientCallback::Shared& s, ZRHandle handle, uint32_t event, uint32_t status,
             uint32_t param, const uint8_t* data, uint32_t length) {
  ZRCliCallback callback;
  void* user;
  {
    std::lock_guard<std::mutex> lock(s.callback_lock);
    callback = s.callback;
    user = s.user;
  }
  if (!callback) return;
  AppCallbackScope in_app;
  callback(user, handle, static_cast<int>(event), static_cast<int>(status), static_cast<int>(param),
           data, static_cast<int>(length));
}

// With no lock held: the last reference ends the instance from this thread,
// which then delivers what is left and ends (its state is held by the loop).
void AfterDelivery(uint32_t after) {
  if (after != kReleaseAfter) return;
  CSingleton<CClientCallback>::ReleaseInstance();
  DeliveryDone();  // after the release: an instance ended by it counts as unjoined
}

DWORD DispatchLoop(void* argument) {
  // The thread owns one reference to the shared state for its whole life.
  std::unique_ptr<std::shared_ptr<CClientCallback::Shared>> holder(
      static_cast<std::shared_ptr<CClientCallback::Shared>*>(argument));
  CClientCallback::Shared& s = **holder;
  s.thread_id.store(GetCurrentThreadId());
  // After the stop the loop goes on until the queue is empty: what was queued
  // before the instance ended (a stopped play's 0x12100) is still delivered.
  for (;;) {
    recbuf_hdr* record;
    uint8_t* payload = nullptr;
    std::unique_ptr<CClientCallback::Shared::Final> final_event;
    {
      std::lock_guard<std::mutex> lock(s.queue_lock);
      record = recbuf_peek(s.ring);
      if (record) {
        payload = recbuf_payload(s.ring, record);
      } else if (!s.finals.empty()) {
        final_event = std::make_unique<CClientCallback::Shared::Final>(std::move(s.finals.front()));
        s.finals.pop_front();
      }
    }
    if (final_event) {
      const auto& f = *final_event;
      Deliver(s, f.handle, static_cast<uint32_t>(f.event), static_cast<uint32_t>(f.status),
              static_cast<uint32_t>(f.param), reinterpret_cast<const uint8_t*>(f.data.data()),
              static_cast<uint32_t>(f.data.size()));
      AfterDelivery(kReleaseAfter);
      continue;
    }
    if (!record) {
      if (!s.running.load()) break;
      // The idle period stays 100 ms; a queued event or the stop wakes it at once.
      std::unique_lock<std::mutex> lock(s.queue_lock);
      s.queued.wait_for(lock, std::chrono::milliseconds(kIdlePollMs), [&] {
        return !s.running.load() || recbuf_peek(s.ring) != nullptr || !s.finals.empty();
      });
      continue;
    }
    if (record->length >= kHandleBytes) {
      int64_t handle;
      std::memcpy(&handle, payload, kHandleBytes);
      Deliver(s, static_cast<ZRHandle>(handle), record->w1, record->w2, record->w3,
              payload + kHandleBytes, record->length - kHandleBytes);
    }
    const uint32_t after = record->w0;
    {
      std::lock_guard<std::mutex> lock(s.queue_lock);
      recbuf_pop(s.ring);
    }
    AfterDelivery(after);
  }
  const bool unjoined = s.unjoined.load();
  holder.reset();
  if (unjoined) DeliveryDone();
  return 0;
}

}  // namespace

CClientCallback::CClientCallback() : shared_(std::make_shared<Shared>()) {
  shared_->ring = recbuf_create(kQueueBytes);
  std::lock_guard<std::mutex> lock(shared_->start_lock);
  StartDispatch();
}

bool CClientCallback::StartDispatch() {
  if (thread_) return true;
  auto* thread_ref = new std::shared_ptr<Shared>(shared_);
  thread_ = BeginThread(DispatchLoop, thread_ref);
  if (!thread_) delete thread_ref;
  return thread_ != nullptr;
}

CClientCallback::~CClientCallback() {
  // The callback stays: the dispatch thread delivers what is still queued
  // before it ends.
  std::lock_guard<std::mutex> start(shared_->start_lock);
  const bool self = thread_ && GetThreadId(thread_) == GetCurrentThreadId();
  if (self) {
    DeliveryOwed();
    shared_->unjoined.store(true);
  }
  {
    std::lock_guard<std::mutex> lock(shared_->queue_lock);
    shared_->running.store(false);
  }
  shared_->queued.notify_all();
  if (thread_) {
    // Released from inside the application's callback: the dispatch thread is
    // the caller. It delivers the rest once the callback returns and frees the
    // shared state with its last reference; waiting for it here would hang.
    if (!self) WaitThreadEnd(thread_);
    CloseThreadHandle(thread_);
  }
  std::lock_guard<std::mutex> lock(shared_->queue_lock);
  shared_->observers.clear();
}

void CClientCallback::SetCallback(ZRCliCallback callback, void* user) {
  std::lock_guard<std::mutex> lock(shared_->callback_lock);
  shared_->callback = callback;
  shared_->user = user;
}

void CClientCallback::Notify(ZRHandle handle, int event, int status, int param, const void* data,
                             int length) {
  Queue(handle, event, status, param, data, length, kNothingAfter);
}

bool CClientCallback::Queue(ZRHandle handle, int event, int status, int param, const void* data,
                            int length, uint32_t after_delivery) {
  if (length < 0 || (length > 0 && !data)) length = 0;
  if (static_cast<uint64_t>(length) + kHandleBytes > kQueueBytes) return false;
  {
    // A dispatch thread that could not be started is started again with the
    // next event; without one nothing is queued, since nothing would take it
    // off (a last event would hold its user's reference for ever).
    std::lock_guard<std::mutex> start(shared_->start_lock);
    if (!StartDispatch()) return false;
  }
  void* user;
  {
    std::lock_guard<std::mutex> lock(shared_->callback_lock);
    user = shared_->user;
  }
  std::lock_guard<std::mutex> lock(shared_->queue_lock);
  for (CClientCallbackObserver* observer : shared_->observers) {
    observer->OnCallback(user, handle, event, status, param, data, length);
  }
  if (!shared_->ring) return false;
  const bool final_event = after_delivery == kReleaseAfter;
  // Behind a last event that waits beside the full ring, the ring stays full.
  if (!shared_->finals.empty() && !final_event) return false;
  // The record is built in place: handle first, then the data.
  const uint32_t total = kHandleBytes + static_cast<uint32_t>(length);
  thread_local std::vector<uint8_t> record;
  record.resize(total);
  const int64_t wide_handle = handle;
  std::memcpy(record.data(), &wide_handle, kHandleBytes);
  if (length > 0) std::memcpy(record.data() + kHandleBytes, data, static_cast<size_t>(length));
  if (final_event) DeliveryOwed();
  if ((!shared_->finals.empty() ||
       recbuf_push(shared_->ring, record.data(), total, after_delivery,
                   static_cast<uint32_t>(event), static_cast<uint32_t>(status),
                   static_cast<uint32_t>(param)) != 0)) {
    if (!final_event) return false;
    // A last event is never dropped: it waits beside the ring.
    shared_->finals.push_back({handle, event, status, param,
                               length > 0 ? std::string(static_cast<const char*>(data), static_cast<size_t>(length))
                                          : std::string()});
  }
  shared_->queued.notify_one();
  return true;
}

void CClientCallback::NotifyString(ZRHandle handle, int event, int status, const char* text) {
  if (!text) text = "";
  Notify(handle, event, status, 0, text, static_cast<int>(std::strlen(text) + 1));
}

void CClientCallback::NotifyStringAndRelease(ZRHandle handle, int event, int status,
                                             const char* text) {
  if (!text) text = "";
  if (!Queue(handle, event, status, 0, text, static_cast<int>(std::strlen(text) + 1),
             kReleaseAfter)) {
    ReleaseInstance();
  }
}

void CClientCallback::AddObserver(CClientCallbackObserver* observer) {
  std::lock_guard<std::mutex> lock(shared_->queue_lock);
  shared_->observers.push_back(observer);
}

void CClientCallback::RemoveObserver(CClientCallbackObserver* observer) {
  std::lock_guard<std::mutex> lock(shared_->queue_lock);
  auto& list = shared_->observers;
  list.erase(std::remove(list.begin(), list.end(), observer), list.end());
}
