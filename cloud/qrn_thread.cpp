/*
 * Runs the two step threads of a QRNThread. Start launches each thread not yet running under a new
 * run from runs_. Each thread calls its step and then pauses on pause_end_; Stop ends the run,
 * wakes the pauses and joins. Each thread owns a heap Launch naming its object, step and run, and
 * a thread-local pointer to it lets StepStopped see that the caller's own run has ended.
 * handles_lock_ serialises Start and Stop, and a thread that stops itself waits in retired_ until
 * another thread joins it.
 */
#include "cloud/qrn_thread.h"

#include <chrono>
#include <memory>

namespace {
constexpr int kStepPeriodMs = 100;

// What a step thread runs: which step of which object, during which run.
struct Launch {
  QRNThread* self;
  int which;
  ThreadRuns::Run run;
};
// The launch of the step thread that calls; null on any other thread.
thread_local const Launch* t_launch = nullptr;
}  // namespace

QRNThread::~QRNThread() { Stop(); }

DWORD QRNThread::ThreadProc(void* argument) {
  std::unique_ptr<Launch> launch(static_cast<Launch*>(argument));
  QRNThread* self = launch->self;
  t_launch = launch.get();
  // A thread keeps stepping only while its run is current. A Stop or a newer Start makes it leave
  // after its current step and pause.
  while (self->runs_.IsCurrent(launch->run)) {
    if (launch->which == 1)
      self->Step1();
    else
      self->Step2();
    const auto stopped = [&] { return !self->runs_.IsCurrent(launch->run); };
    std::unique_lock<std::mutex> hold(self->pause_lock_);
    if (self->HasWork(launch->which)) {
      // With work, the pause is a 100 ms wait that only a stop ends early. Without work, the wait
      // has no time-out and ends on a stop or when HasWork turns true after a Wake.
      self->pause_end_.wait_for(hold, std::chrono::milliseconds(kStepPeriodMs), stopped);
    } else {
      self->pause_end_.wait(hold, [&] { return stopped() || self->HasWork(launch->which); });
    }
  }
  t_launch = nullptr;
  return 0;
}

bool QRNThread::StepStopped() const {
  return t_launch && t_launch->self == this && !runs_.IsCurrent(t_launch->run);
}

HANDLE QRNThread::StartOne(int which, ThreadRuns::Run run) {
  auto* launch = new Launch{this, which, run};
  HANDLE thread = BeginThread(ThreadProc, launch);
  // If no thread was created, ThreadProc never takes the Launch over, so it is freed here. The
  // null handle lets a later Start try again.
  if (!thread) delete launch;
  return thread;
}

void QRNThread::JoinRetired() {
  for (auto it = retired_.begin(); it != retired_.end();) {
    // The calling thread's own handle stays in retired_, because a thread cannot wait for itself.
    if (GetThreadId(*it) == GetCurrentThreadId()) {
      ++it;
      continue;
    }
    WaitThreadEnd(*it);
    CloseThreadHandle(*it);
    it = retired_.erase(it);
  }
}

void QRNThread::Start() {
  std::lock_guard<std::mutex> lock(handles_lock_);
  JoinRetired();
  const ThreadRuns::Run run = runs_.Start();  // a thread still running keeps its run
  if (!thread1_) thread1_ = StartOne(1, run);
  if (!thread2_) thread2_ = StartOne(2, run);
}

void QRNThread::StopOne(HANDLE& thread) {
  if (!thread) return;
  if (GetThreadId(thread) == GetCurrentThreadId()) {
    retired_.push_back(thread);  // ends when the step that called us returns
  } else {
    WaitThreadEnd(thread);
    CloseThreadHandle(thread);
  }
  thread = nullptr;
}

void QRNThread::Wake() {
  { std::lock_guard<std::mutex> hold(pause_lock_); }
  pause_end_.notify_all();
}

void QRNThread::Stop() {
  std::lock_guard<std::mutex> lock(handles_lock_);
  {
    std::lock_guard<std::mutex> hold(pause_lock_);
    runs_.Stop();
  }
  pause_end_.notify_all();
  StopOne(thread1_);
  StopOne(thread2_);
  JoinRetired();
}
