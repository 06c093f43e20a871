/*
 * Named timers count whole wall-clock seconds on a thread that Start launches and Stop joins. Each
 * time the clock's second advances, Run adds one to every unpaused entry's elapsed count and, on
 * reaching its period, resets it and calls OnTimer with its name. The entry map is shared under a
 * recursive lock, so OnTimer may call back into these methods.
 */
#include "sdk/dispatch/timer.h"

#include <ctime>
#include <vector>

#include "sdk/runtime/thread_util.h"

CTimer::~CTimer() {
  Stop();
  KillAllTimers();
}

// Callers hold lock_; a null name is looked up as the empty string, as SetTimer stores it.
CTimer::Entry* CTimer::Find(const char* name) {
  auto it = timers_.find(name ? name : "");
  return it == timers_.end() ? nullptr : it->second.get();
}

bool CTimer::SetTimer(const char* name, int period_seconds) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  std::string key = name ? name : "";
  if (timers_.count(key)) return false;
  auto entry = std::make_unique<Entry>();
  entry->period = period_seconds;
  timers_.emplace(key, std::move(entry));
  return true;
}

bool CTimer::KillTimer(const char* name) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Ticking is paused for the erase, then the former pause state is put back, so a Pause in effect
  // survives.
  const bool was_paused = paused_all_.exchange(true);
  const bool found = timers_.erase(name ? name : "") > 0;
  paused_all_.store(was_paused);
  return found;
}

bool CTimer::ResetTimer(const char* name) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  Entry* e = Find(name);
  if (!e) return false;
  e->elapsed = 0;
  return true;
}

bool CTimer::PauseTimer(const char* name) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  Entry* e = Find(name);
  if (!e) return false;
  e->paused = true;
  return true;
}

bool CTimer::ResumeTimer(const char* name) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  Entry* e = Find(name);
  if (!e) return false;
  e->paused = false;
  return true;
}

void CTimer::KillAllTimers() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const bool was_paused = paused_all_.exchange(true);
  timers_.clear();
  paused_all_.store(was_paused);
}

bool CTimer::Start() {
  if (thread_) return true;
  running_.store(true);
  thread_ = BeginThread(
      [](void* self) -> DWORD {
        static_cast<CTimer*>(self)->Run();
        return 0;
      },
      this);
  // A failed thread start leaves the timer stopped, so Start can be tried again.
  if (!thread_) running_.store(false);
  return thread_ != nullptr;
}

void CTimer::Stop() {
  running_.store(false);
  if (!thread_) return;
  WaitThreadEnd(thread_);
  CloseThreadHandle(thread_);
  thread_ = nullptr;
}

void CTimer::Run() {
  // Several seconds passing between two checks count as one tick.
  time_t last = time(nullptr);
  while (running_.load()) {
    if (paused_all_.load()) {
      SleepMs(100);
      continue;
    }
    const time_t now = time(nullptr);
    if (now > last) {
      std::vector<std::string> due;
      {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        for (auto& [name, entry] : timers_) {
          if (entry->paused) continue;
          // For period 3 the entry fires on its third tick; a period of 0 or less fires on every
          // tick.
          if (++entry->elapsed >= entry->period) {
            entry->elapsed = 0;
            due.push_back(name);
          }
        }
        // Called with lock_ still held, after every entry has been counted.
        for (const std::string& name : due) OnTimer(name.c_str());
      }
    }
    SleepMs(100);
    last = now;
  }
}
