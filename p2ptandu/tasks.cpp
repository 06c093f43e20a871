/*
 * Runs each piece of work on its own thread, tagged with a handle and a shared done flag that the
 * thread sets when the work returns. Each Run first joins threads already marked done. JoinHandle
 * and JoinAll move the matching tasks out under the lock and join them after releasing it.
 */
#include "p2ptandu/tasks.h"

#include <atomic>

namespace p2ptandu {

void Tasks::Run(int handle, std::function<void()> work) {
  JoinWhere([](const Task& t) { return t.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(mu_);
  Task task;
  task.handle = handle;
  task.done = done;
  task.thread = std::thread([work = std::move(work), done] {
    work();
    done->store(true);
  });
  tasks_.push_back(std::move(task));
}

void Tasks::JoinHandle(int handle) {
  JoinWhere([handle](const Task& t) { return t.handle == handle; });
}

void Tasks::JoinAll() {
  JoinWhere([](const Task&) { return true; });
}

void Tasks::JoinWhere(const std::function<bool(const Task&)>& pick) {
  std::list<Task> picked;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto next = std::next(it);
      if (pick(*it)) picked.splice(picked.end(), tasks_, it);
      it = next;
    }
  }
  for (Task& t : picked) t.thread.join();  // outside the lock: a task may start another
}

}  // namespace p2ptandu
