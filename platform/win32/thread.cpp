#include "platform/win32/thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/win32/kernel_object.h"

namespace {

std::atomic<bool> fail_next_create{false};
std::atomic<int> live_objects{0};

// The thread object: signalled once the thread function has returned. The
// running thread holds one reference, each handle another.
class Thread : public zrwin::KernelObject {
public:
  Thread(LPTHREAD_START_ROUTINE start, void* argument) : start_(start), argument_(argument) {
    live_objects.fetch_add(1);
  }

  bool Launch() {
    AddRef();  // the running thread's reference
    try {
      worker_ = std::thread([this] { Run(); });
    } catch (...) {
      Release();
      return false;
    }
    return true;
  }

  bool IsSignalled() const override { return finished_; }

  // A waiter that saw the end reaps the system thread, so that no ended thread
  // lingers; the thread itself (waiting on its own handle) never joins itself.
  void AfterWait() override {
    std::lock_guard<std::mutex> lock(join_mutex_);
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
  }

  // The last reference goes either on the thread itself (its handles were
  // closed while it ran: it runs on detached) or on a closer after its end.
  ~Thread() override {
    live_objects.fetch_sub(1);
    std::lock_guard<std::mutex> lock(join_mutex_);
    if (worker_.joinable()) {
      if (worker_.get_id() == std::this_thread::get_id()) worker_.detach();
      else worker_.join();  // the thread has finished: only its last steps remain
    }
  }

  DWORD id() const { return id_; }
  DWORD exit_code() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_ ? exit_code_ : STILL_ACTIVE;
  }

private:
  void Run() {
    id_ = static_cast<DWORD>(syscall(SYS_gettid));
    DWORD code = start_(argument_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      exit_code_ = code;
      finished_ = true;
    }
    changed_.notify_all();
    Release();
  }

  LPTHREAD_START_ROUTINE start_;
  void* argument_;
  std::thread worker_;
  std::mutex join_mutex_;
  std::atomic<DWORD> id_{0};
  bool finished_ = false;
  DWORD exit_code_ = 0;
};

}  // namespace

HANDLE CreateThread(void*, size_t, LPTHREAD_START_ROUTINE start, void* argument, DWORD,
                    DWORD* thread_id) {
  if (!start || fail_next_create.exchange(false)) return nullptr;
  auto* thread = new (std::nothrow) Thread(start, argument);
  if (!thread) return nullptr;
  if (!thread->Launch()) {
    thread->Release();
    return nullptr;
  }
  if (thread_id) {
    while (thread->id() == 0) std::this_thread::yield();
    *thread_id = thread->id();
  }
  return thread;
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

DWORD GetThreadId(HANDLE thread) {
  auto* t = dynamic_cast<Thread*>(thread);
  if (!t) return 0;
  while (t->id() == 0) std::this_thread::yield();
  return t->id();
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exit_code) {
  auto* t = dynamic_cast<Thread*>(thread);
  if (!t || !exit_code) return FALSE;
  *exit_code = t->exit_code();
  return TRUE;
}

namespace zrwin::test {
void FailNextCreateThread() { fail_next_create.store(true); }
int LiveThreadObjects() { return live_objects.load(); }
}  // namespace zrwin::test
