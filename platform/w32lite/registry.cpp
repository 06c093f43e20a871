// The registry, the per-thread queues, the clock and the ownership check.
#include "platform/w32lite/registry.h"

#include <chrono>

#include "platform/w32lite/test_api.h"

namespace zrw32 {
namespace {
// One queue per thread id. QueueOf creates queues, and this file never removes one.
std::mutex g_queues_mu;
std::map<std::thread::id, std::shared_ptr<ThreadQueue>> g_queues;

std::mutex g_hook_mu;
std::function<void(const char*, HWND)> g_hook;
std::atomic<size_t> g_violations{0};

// When this is set, NowMs returns g_fake_now, which moves only through AdvanceClock.
std::atomic<bool> g_fake_clock{false};
std::atomic<uint64_t> g_fake_now{0};

uint64_t RealMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}
}  // namespace

// Reentrant: the owning thread can lock again, and depth counts the nesting. Other threads wait
// until depth reaches 0. Unlock may run on any thread.
void SurfaceLock::Lock() {
  std::unique_lock<std::mutex> lock(mu_);
  const auto me = std::this_thread::get_id();
  cv_.wait(lock, [&] { return depth_ == 0 || owner_ == me; });
  owner_ = me;
  ++depth_;
}

void SurfaceLock::Unlock() {
  std::lock_guard<std::mutex> lock(mu_);
  // An unlock at depth 0 is ignored. The unlock that reaches 0 clears the owner and wakes the
  // waiters.
  if (depth_ > 0 && --depth_ == 0) {
    owner_ = std::thread::id();
    cv_.notify_all();
  }
}

std::mutex& RegistryMutex() {
  static std::mutex mu;
  return mu;
}

std::map<HWND, std::shared_ptr<Window>>& Windows() {
  static std::map<HWND, std::shared_ptr<Window>> windows;
  return windows;
}

std::map<std::u16string, std::shared_ptr<WindowClass>>& Classes() {
  static std::map<std::u16string, std::shared_ptr<WindowClass>> classes;
  return classes;
}

// Destroyed windows stay in the map but are treated as absent here. The caller must hold
// RegistryMutex.
std::shared_ptr<Window> FindLocked(HWND hwnd) {
  auto& all = Windows();
  auto it = all.find(hwnd);
  if (it == all.end() || it->second->destroyed) return nullptr;
  return it->second;
}

std::shared_ptr<Window> Find(HWND hwnd) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  return FindLocked(hwnd);
}

std::shared_ptr<ThreadQueue> QueueOf(std::thread::id thread) {
  std::lock_guard<std::mutex> lock(g_queues_mu);
  // operator[] inserts a null entry for a new thread, which is then filled in, so each thread gets
  // exactly one queue.
  auto& q = g_queues[thread];
  if (!q) q = std::make_shared<ThreadQueue>();
  return q;
}

std::shared_ptr<ThreadQueue> CurrentQueue() { return QueueOf(std::this_thread::get_id()); }

void WakeAllQueues() {
  std::lock_guard<std::mutex> lock(g_queues_mu);
  for (auto& [id, q] : g_queues) {
    // Each queue's mutex is taken before notifying, so a thread between its checks and its wait
    // does not miss the wake-up.
    std::lock_guard<std::mutex> ql(q->mu);
    q->cv.notify_all();
  }
}

void ReportViolation(const char* call, HWND hwnd) {
  ++g_violations;
  std::function<void(const char*, HWND)> hook;
  {
    std::lock_guard<std::mutex> lock(g_hook_mu);
    // The hook is copied under its mutex and called outside it, so a hook may call
    // SetViolationHook without deadlocking.
    hook = g_hook;
  }
  if (hook) hook(call, hwnd);
}

bool OwnedHere(const Window& w, const char* call) {
  if (w.owner == std::this_thread::get_id()) return true;
  ReportViolation(call, w.hwnd);
  return false;
}

uint64_t NowMs() { return g_fake_clock ? g_fake_now.load() : RealMs(); }

void ForgetWindowTimers(HWND hwnd, std::thread::id owner) {
  auto q = QueueOf(owner);
  std::lock_guard<std::mutex> lock(q->mu);
  auto& t = q->timers;
  // erase returns the next iterator, so removals do not skip entries.
  for (auto it = t.begin(); it != t.end();) it = it->hwnd == hwnd ? t.erase(it) : it + 1;
}

}  // namespace zrw32

DWORD WindowTickCount() { return static_cast<DWORD>(zrw32::NowMs()); }

namespace zrw32::test {

void UseFakeClock(bool on) {
  // Switching the fake clock on starts it at the current real time, so NowMs does not jump back.
  // Switching it on again while already on keeps the fake time.
  if (on && !g_fake_clock) g_fake_now = RealMs();
  g_fake_clock = on;
  WakeAllQueues();
}

void AdvanceClock(uint32_t ms) {
  g_fake_now += ms;
  WakeAllQueues();
}

void SetViolationHook(std::function<void(const char*, HWND)> hook) {
  std::lock_guard<std::mutex> lock(g_hook_mu);
  g_hook = std::move(hook);
}

size_t Violations() { return g_violations; }

size_t LiveWindows() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  size_t n = 0;
  // Destroyed windows still in the map are not counted.
  for (auto& [h, w] : Windows()) n += w->destroyed ? 0 : 1;
  return n;
}

size_t LiveTimers() {
  std::lock_guard<std::mutex> lock(g_queues_mu);
  size_t n = 0;
  for (auto& [id, q] : g_queues) {
    std::lock_guard<std::mutex> ql(q->mu);
    n += q->timers.size();
  }
  return n;
}

}  // namespace zrw32::test
