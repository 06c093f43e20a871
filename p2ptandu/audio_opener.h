#pragma once
// The thread that opens the plays' sound devices, one after the other. An
// open can take long (a first open reads the sound system's configuration)
// and cannot be cut short, so it runs here rather than on a thread that a
// play's stop joins.
#include <functional>
#include <memory>
#include <mutex>

#include "p2ptandu/ordered_worker.h"

namespace p2ptandu {

class AudioOpener {
 public:
  // Queues the work; a thread starts with the first work after a Shutdown.
  void Post(std::function<void()> work);
  // Drops what has not started (a play waiting for it is woken by its own
  // close), waits for the running work and ends the thread.
  void Shutdown();

 private:
  std::mutex mu_;
  std::unique_ptr<OrderedWorker> worker_;
};

}  // namespace p2ptandu
