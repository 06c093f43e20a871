#pragma once
// Named whole-second timers that call OnTimer with the timer's name from a
// thread of their own, once started.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <atomic>

#include "platform/win32/types.h"

class CTimer {
public:
  CTimer() = default;
  virtual ~CTimer();
  CTimer(const CTimer&) = delete;
  CTimer& operator=(const CTimer&) = delete;

  virtual void OnTimer(const char* name) = 0;
  virtual void Run();

  // False when the name exists.
  bool SetTimer(const char* name, int period_seconds);
  // False for an unknown name.
  bool KillTimer(const char* name);
  bool ResetTimer(const char* name);
  bool PauseTimer(const char* name);
  bool ResumeTimer(const char* name);
  void Pause() { paused_all_.store(true); }
  void Resume() { paused_all_.store(false); }
  bool Start();
  void Stop();
  void KillAllTimers();

private:
  struct Entry {
    int period = 0;
    int elapsed = 0;
    bool paused = false;
  };
  Entry* Find(const char* name);

  std::recursive_mutex lock_;
  std::map<std::string, std::unique_ptr<Entry>> timers_;
  std::atomic<bool> paused_all_{false};
  std::atomic<bool> running_{false};
  HANDLE thread_ = nullptr;
};
