#pragma once
// The library's worker threads (device requests whose answer is an event),
// grouped by handle so that Stop joins exactly that handle's threads.
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace p2ptandu {

class Tasks {
 public:
  ~Tasks() { JoinAll(); }
  // Starts the work on a thread of its own; threads that ended are joined here.
  void Run(int handle, std::function<void()> work);
  void JoinHandle(int handle);
  void JoinAll();

 private:
  struct Task {
    int handle = 0;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void JoinWhere(const std::function<bool(const Task&)>& pick);

  std::mutex mu_;
  std::list<Task> tasks_;
};

}  // namespace p2ptandu
