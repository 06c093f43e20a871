/*
 * Runs one thread that takes queued events in order and hands each to the callback Resolve finds
 * for its handle at delivery time. Post, Stop and Quiesce meet the thread through mu_ and its two
 * condition variables.
 */
#include "p2ptandu/event_thread.h"

#include "p2ptandu/P2PTandu.h"

namespace p2ptandu {

EventThread::EventThread(Resolve resolve) : resolve_(std::move(resolve)) {}

std::shared_ptr<EventThread> EventThread::Start(Resolve resolve) {
  auto t = std::make_shared<EventThread>(std::move(resolve));
  // The thread holds its own shared_ptr, which keeps the object alive until Run returns.
  t->thread_ = std::thread([self = t] { self->Run(); });
  return t;
}

EventThread::~EventThread() {
  if (thread_.joinable()) thread_.detach();  // only reached on the thread itself
}

void EventThread::Post(Event e) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stop_) return;
  queue_.push_back(std::move(e));
  cv_.notify_one();
}

bool EventThread::OnThisThread() const { return std::this_thread::get_id() == thread_.get_id(); }

void EventThread::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    cv_.notify_one();
  }
  if (!thread_.joinable()) return;
  if (OnThisThread())
    thread_.detach();  // the callback stopped the library: the thread ends after it returns
  else
    thread_.join();
}

void EventThread::Quiesce(int handle) {
  if (OnThisThread()) return;
  std::unique_lock<std::mutex> lock(mu_);
  // Waits while the handle's callback is being delivered; a handle that no longer resolves cannot
  // start another.
  delivered_.wait(lock, [&] { return delivering_ != handle || stop_; });
}

void EventThread::Run() {
  for (;;) {
    Event e;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;  // undelivered events are dropped with the library
      e = std::move(queue_.front());
      queue_.pop_front();
      delivering_ = e.handle;  // before the look-up, so that Quiesce sees it
    }
    void* callback = nullptr;
    void* user = nullptr;
    // Called with mu_ unlocked, so the callback may post events or stop the library.
    if (resolve_(e.handle, &callback, &user))
      reinterpret_cast<P2PTandu_EventCallback>(callback)(
          user, e.handle, e.event, e.param, e.status, e.text.empty() ? nullptr : e.text.c_str(),
          static_cast<int>(e.text.size()));
    std::lock_guard<std::mutex> lock(mu_);
    // Handles are given out from 1, so 0 means no delivery in progress.
    delivering_ = 0;
    delivered_.notify_all();
  }
}

}  // namespace p2ptandu
