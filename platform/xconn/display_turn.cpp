#include "platform/xconn/display_turn.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace zrxconn {

namespace {

// Never destroyed: a library thread may still close a connection while the
// process exits.
std::mutex& Turn() {
  static auto* turn = new std::mutex;
  return *turn;
}

// How often a wait that may be given up tries again. (A plain mutex tried
// in turns: timed locks are not seen by ThreadSanitizer.)
constexpr std::chrono::milliseconds kTryEvery{1};

bool TakeTurn(GiveUp give_up) {
  if (!give_up) {
    Turn().lock();
    return true;
  }
  while (!Turn().try_lock()) {
    if (give_up()) return false;
    std::this_thread::sleep_for(kTryEvery);
  }
  return true;
}

}  // namespace

Display* OpenDisplay(GiveUp give_up) {
  if (!TakeTurn(give_up)) return nullptr;
  std::lock_guard<std::mutex> turn(Turn(), std::adopt_lock);
  return XOpenDisplay(nullptr);
}

bool CloseDisplay(Display* dpy, GiveUp give_up) {
  if (!TakeTurn(give_up)) return false;
  std::lock_guard<std::mutex> turn(Turn(), std::adopt_lock);
  XCloseDisplay(dpy);
  return true;
}

TurnHeld::TurnHeld() { Turn().lock(); }

TurnHeld::~TurnHeld() { Turn().unlock(); }

}  // namespace zrxconn
