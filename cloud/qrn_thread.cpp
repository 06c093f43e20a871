#include "cloud/qrn_thread.h"

#include <chrono>
#include <memory>

struct QRNThread::Launch {
  QRNThread* self;
  int which;
  unsigned generation;
};

namespace {
constexpr int kStepPeriodMs = 100;
// The object and generation the calling thread runs steps for.
thread_local const QRNThread* t_owner = nullptr;
thread_local unsigned t_generation = 0;
}  // namespace

QRNThread::~QRNThread() { Stop(); }

DWORD QRNThread::ThreadProc(void* argument) {
  std::unique_ptr<Launch> launch(static_cast<Launch*>(argument));
  QRNThread* self = launch->self;
  t_owner = self;
  t_generation = launch->generation;
  while (self->running_.load() && self->generation_.load() == launch->generation) {
    if (launch->which == 1)
      self->Step1();
    else
      self->Step2();
    const auto stopped = [&] {
      return !self->running_.load() || self->generation_.load() != launch->generation;
    };
    std::unique_lock<std::mutex> hold(self->pause_lock_);
    if (self->HasWork(launch->which)) {
      self->pause_end_.wait_for(hold, std::chrono::milliseconds(kStepPeriodMs), stopped);
    } else {
      self->pause_end_.wait(hold, [&] { return stopped() || self->HasWork(launch->which); });
    }
  }
  return 0;
}

bool QRNThread::StepStopped() const {
  return t_owner == this && (!running_.load() || generation_.load() != t_generation);
}

HANDLE QRNThread::StartOne(int which) {
  auto* launch = new Launch{this, which, generation_.load()};
  HANDLE thread = BeginThread(ThreadProc, launch);
  if (!thread) delete launch;
  return thread;
}

void QRNThread::JoinRetired() {
  for (auto it = retired_.begin(); it != retired_.end();) {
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
  running_.store(1);
  if (!thread1_) thread1_ = StartOne(1);
  if (!thread2_) thread2_ = StartOne(2);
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
    running_.store(0);
    generation_.fetch_add(1);
  }
  pause_end_.notify_all();
  StopOne(thread1_);
  StopOne(thread2_);
  JoinRetired();
}
