#include "platform/xconn/display_turn.h"

#include <chrono>
#include <mutex>

namespace zrxconn {

namespace {

// Never destroyed: a library thread may still close a connection while the
// process exits.
std::timed_mutex& Turn() {
  static auto* turn = new std::timed_mutex;
  return *turn;
}

// How often a wait that may be given up asks again.
constexpr std::chrono::milliseconds kAskEvery{10};

bool TakeTurn(GiveUp give_up) {
  if (!give_up) {
    Turn().lock();
    return true;
  }
  while (!Turn().try_lock_for(kAskEvery))
    if (give_up()) return false;
  return true;
}

}  // namespace

Display* OpenDisplay(GiveUp give_up) {
  if (!TakeTurn(give_up)) return nullptr;
  std::lock_guard<std::timed_mutex> turn(Turn(), std::adopt_lock);
  return XOpenDisplay(nullptr);
}

bool CloseDisplay(Display* dpy, GiveUp give_up) {
  if (!TakeTurn(give_up)) return false;
  std::lock_guard<std::timed_mutex> turn(Turn(), std::adopt_lock);
  XCloseDisplay(dpy);
  return true;
}

}  // namespace zrxconn
