#pragma once
// Two worker threads that call two overridable steps every 100 ms while their
// step has work, and wait without a time-out while it has none, until Wake or
// Stop. The owner stops them before its own members go away.
#include <condition_variable>
#include <mutex>
#include <vector>

#include "sdk/runtime/thread_runs.h"
#include "sdk/runtime/thread_util.h"

class QRNThread {
 public:
  QRNThread() = default;
  QRNThread(const QRNThread&) = delete;
  QRNThread& operator=(const QRNThread&) = delete;
  virtual ~QRNThread();

  // Sets the running flag and starts each thread that is not running.
  void Start();
  // Clears the running flag and waits for each thread without time limit; a
  // step that is running finishes first. Called from one of the threads
  // itself (a callback that stops the library), that thread cannot wait for
  // itself: it ends when its step returns and is joined by the next Start or
  // Stop made from another thread, or by the destructor.
  void Stop();
  bool Running() const { return runs_.Running(); }
  // Work arrived: a thread waiting for some looks at its step again.
  void Wake();

 protected:
  // Called by a step: true on one of this object's threads once a Stop has
  // begun (from any thread, a callback on this one included) or a later
  // Start has replaced it, so the step does no more; false on any other
  // thread.
  bool StepStopped() const;
  virtual int Step1() { return 1; }
  virtual int Step2() { return 1; }
  // Whether step 1 or 2 has work; called with the pause lock held, so it
  // takes no lock that is held while Wake is called.
  virtual bool HasWork(int which) {
    (void)which;
    return true;
  }

 private:
  static DWORD ThreadProc(void* launch);
  HANDLE StartOne(int which, ThreadRuns::Run run);
  void StopOne(HANDLE& thread);
  void JoinRetired();

  std::mutex handles_lock_;  // Start and Stop from different threads
  HANDLE thread1_ = nullptr;
  HANDLE thread2_ = nullptr;
  std::vector<HANDLE> retired_;  // stopped from within, not yet joined
  // Start begins a run, Stop ends it: a thread that was not waited for never
  // runs on beside the threads of a later Start.
  ThreadRuns runs_;
  // The pause between two steps stays 100 ms; a Stop ends it at once, and a
  // Wake ends a wait for work.
  std::mutex pause_lock_;
  std::condition_variable pause_end_;
};
