/*
 * Keeps one OrderedWorker, made lazily under the lock. Shutdown takes the worker out under the
 * lock and shuts it down outside it, so a Post made meanwhile starts a fresh worker.
 */
#include "p2ptandu/audio_opener.h"

namespace p2ptandu {

void AudioOpener::Post(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!worker_) worker_ = std::make_unique<OrderedWorker>();
  worker_->Post(std::move(work));
}

void AudioOpener::Shutdown() {
  std::unique_ptr<OrderedWorker> worker;
  {
    std::lock_guard<std::mutex> lock(mu_);
    worker = std::move(worker_);
  }
  if (worker) worker->Shutdown();
}

}  // namespace p2ptandu
