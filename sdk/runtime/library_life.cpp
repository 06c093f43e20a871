#include "sdk/runtime/library_life.h"

#include <condition_variable>
#include <mutex>

#include "platform/win32/library_threads.h"
#include "platform/win32/never_destroyed.h"

namespace {

struct Life {
  std::mutex lock;
  std::condition_variable changed;  // with lock: any field below changed
  LibraryLife state = LibraryLife::kDown;
  bool admitting = false;
  int admitted_under_way = 0;
};

// A lock of its own: deliveries are counted under the event queue's lock,
// which a start (holding the life's lock throughout) never takes.
struct Deliveries {
  std::mutex lock;
  std::condition_variable none_owed;  // with lock: owed fell to 0
  int owed = 0;
};

// Never destroyed: a callback's thread may still be ending the library, or an
// unjoined dispatch thread delivering, while the process exits.
NeverDestroyed<Life> life;
NeverDestroyed<Deliveries> deliveries;

thread_local int t_callback_depth = 0;

void SetState(LibraryLife next) {
  {
    std::lock_guard<std::mutex> hold(life->lock);
    life->state = next;
  }
  life->changed.notify_all();
}

}  // namespace

bool Settled() {
  return life->state != LibraryLife::kStarting && life->state != LibraryLife::kEnding;
}

void LibraryStart(bool (*start_layers)()) {
  {
    std::unique_lock<std::mutex> hold(life->lock);
    // From the application's code on a thread of the library during a start
    // or an end: that start will bring the library up, or that end would undo
    // this start (or this start outlive it); and either may be waiting for
    // this very thread (a start joins threads left to end by themselves).
    if (zr_in_app_callback() && !Settled()) return;
    life->changed.wait(hold, Settled);
    if (life->state == LibraryLife::kUp) return;
    life->state = LibraryLife::kStarting;
  }
  // From here to the end of the end an exit leaves the library's objects
  // alone: its threads may be running.
  LibraryThreadsStarted();
  // No lock held: a thread the start waits for may ask the life meanwhile.
  const bool started = start_layers();
  if (!started) LibraryThreadsStopped();
  {
    std::lock_guard<std::mutex> hold(life->lock);
    life->state = started ? LibraryLife::kUp : LibraryLife::kDown;
    life->admitting = started;
  }
  life->changed.notify_all();
}

void LibraryEnd(void (*stop_layers)()) {
  const bool from_callback = zr_in_app_callback();
  bool up;
  {
    std::unique_lock<std::mutex> hold(life->lock);
    // Inside a callback during an end: that end is completing the library's
    // and may be waiting for this very thread to return. (Nothing to end when
    // it is down.)
    if (from_callback && (life->state == LibraryLife::kEnding || life->state == LibraryLife::kDown))
      return;
    life->changed.wait(hold, Settled);
    up = life->state == LibraryLife::kUp;
    life->state = LibraryLife::kEnding;
    life->admitting = false;
  }
  struct Ended {
    bool up;
    ~Ended() {
      if (up) LibraryThreadsStopped();
      SetState(LibraryLife::kDown);
    }
  } ended{up};
  if (up) stop_layers();
  // An end from the application's thread also waits for the deliveries that
  // an end or a stop inside a callback left to finish on their own. Starts
  // wait meanwhile.
  if (!from_callback) WaitOwedDeliveries();
}

bool LibraryRunning() {
  std::lock_guard<std::mutex> hold(life->lock);
  return life->state == LibraryLife::kUp;
}

AdmittedCall::AdmittedCall() {
  std::lock_guard<std::mutex> hold(life->lock);
  admitted_ = life->admitting;
  if (admitted_) ++life->admitted_under_way;
}

AdmittedCall::~AdmittedCall() {
  if (!admitted_) return;
  {
    std::lock_guard<std::mutex> hold(life->lock);
    if (--life->admitted_under_way != 0) return;
  }
  life->changed.notify_all();
}

bool LibraryAdmitsCalls() {
  std::lock_guard<std::mutex> hold(life->lock);
  return life->admitting;
}

void WaitAdmittedCalls() {
  std::unique_lock<std::mutex> hold(life->lock);
  life->changed.wait(hold, [] { return life->admitted_under_way == 0; });
}

void DeliveryOwed() {
  std::lock_guard<std::mutex> hold(deliveries->lock);
  if (deliveries->owed++ == 0) LibraryThreadsStarted();
}

void DeliveryDone() {
  {
    std::lock_guard<std::mutex> hold(deliveries->lock);
    if (--deliveries->owed != 0) return;
    LibraryThreadsStopped();
  }
  deliveries->none_owed.notify_all();
}

void WaitOwedDeliveries() {
  std::unique_lock<std::mutex> hold(deliveries->lock);
  deliveries->none_owed.wait(hold, [] { return deliveries->owed == 0; });
}

AppCallbackScope::AppCallbackScope() { ++t_callback_depth; }
AppCallbackScope::~AppCallbackScope() { --t_callback_depth; }
bool zr_in_app_callback() { return t_callback_depth > 0; }
