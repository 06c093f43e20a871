/*
 * Runs posted work items one at a time, in posting order, on a single thread that the first Post
 * starts. Shutdown sets stop_, drops the queue and wakes the thread, then joins it outside the
 * lock.
 */
#include "p2ptandu/ordered_worker.h"

namespace p2ptandu {

bool OrderedWorker::Post(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stop_) return false;
  queue_.push_back(std::move(work));
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  cv_.notify_one();
  return true;
}

void OrderedWorker::Shutdown() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    queue_.clear();
    cv_.notify_one();
    thread = std::move(thread_);
  }
  // The join happens after the lock is released, because Run must take mu_ to see stop_ and
  // return.
  if (thread.joinable()) thread.join();
}

void OrderedWorker::Run() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      // Stop wins over queued work: items still queued when stop_ is set never run.
      if (stop_) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

}  // namespace p2ptandu
