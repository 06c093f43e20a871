#pragma once
// A thread that runs queued work one item at a time, in the order given, so
// that a handle's answers come in the order of its calls.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace p2ptandu {

class OrderedWorker {
 public:
  ~OrderedWorker() { Shutdown(); }
  // False once shut down.
  bool Post(std::function<void()> work);
  // Drops what has not started, waits for the running item and ends the thread.
  void Shutdown();

 private:
  void Run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace p2ptandu
