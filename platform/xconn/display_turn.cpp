#include "platform/xconn/display_turn.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/win32/library_threads.h"
#include "platform/win32/never_destroyed.h"

namespace zrxconn {

namespace {

// Never destroyed: a library thread may still close a connection while the
// process exits.
NeverDestroyed<std::mutex> turn_storage;
std::mutex& Turn() { return *turn_storage; }

// How often a wait for the turn tries again. (A plain mutex tried in turns:
// timed locks are not seen by ThreadSanitizer.)
constexpr std::chrono::milliseconds kTryEvery{1};

// libXau frees its authority file name (the static buffer every connection's
// open reads) from an exit handler of its own, registered with its first
// open. So from the start of the exit the turn is the exiting thread's: a
// connection being opened on another thread finishes first, later ones are
// refused, and the exiting thread (an exit handler stopping a play) goes on
// opening and closing its own.
std::atomic<bool> exit_holds_turn{false};
thread_local bool t_holds_turn = false;
thread_local bool t_exit_thread = false;

void HoldTurnForExit() {
  // A child of fork has none of the threads that could hold the turn, and
  // the turn may have been copied held.
  if (InChildOfFork()) return;
  exit_holds_turn.store(true);
  if (!t_holds_turn) Turn().lock();  // an exit inside this thread's own turn holds it already
  t_exit_thread = true;
}

// Registered after the process's first connection was opened, so that it
// runs before libXau's handler (exit handlers run in reverse order).
void RegisterExitHandler() {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(HoldTurnForExit); });
}

// The turn for the calling thread; false when it was given up or an exit
// holds it. `taken` says whether a lock was taken (the exiting thread takes
// none: it holds the turn).
bool TakeTurn(GiveUp give_up, bool* taken) {
  *taken = false;
  if (t_exit_thread) return true;
  while (!Turn().try_lock()) {
    if (exit_holds_turn.load() || (give_up && give_up())) return false;
    std::this_thread::sleep_for(kTryEvery);
  }
  if (exit_holds_turn.load() && !t_exit_thread) {
    Turn().unlock();
    return false;
  }
  *taken = true;
  t_holds_turn = true;
  return true;
}

void GiveTurnBack(bool taken) {
  if (!taken) return;
  t_holds_turn = false;
  Turn().unlock();
}

}  // namespace

Display* OpenDisplay(GiveUp give_up) {
  bool taken;
  if (!TakeTurn(give_up, &taken)) return nullptr;
  Display* dpy = XOpenDisplay(nullptr);
  GiveTurnBack(taken);
  RegisterExitHandler();
  return dpy;
}

bool CloseDisplay(Display* dpy, GiveUp give_up) {
  bool taken;
  if (!TakeTurn(give_up, &taken)) return false;
  XCloseDisplay(dpy);
  GiveTurnBack(taken);
  return true;
}

void XcbCloser::operator()(xcb_connection_t* c) const {
  // An XCB close reads nothing of the process's (an open reads libXau's file
  // name): during an exit on another thread it goes on without the turn.
  const TurnHeld turn;
  xcb_disconnect(c);
}

XcbConnection ConnectXcb(int* screen) {
  XcbConnection c;
  {
    const TurnHeld turn;
    if (!turn.held()) return c;
    c.reset(xcb_connect(nullptr, screen));
  }
  if (c && xcb_connection_has_error(c.get())) c.reset();
  return c;
}

TurnHeld::TurnHeld() { held_ = TakeTurn(nullptr, &taken_); }

TurnHeld::~TurnHeld() {
  GiveTurnBack(taken_);
  if (held_) RegisterExitHandler();
}

}  // namespace zrxconn
