#pragma once
// Shows the top-level windows as X11 windows on a display and feeds the
// mouse and keys given to them back as input of the window layers. Used by the
// stand-in browser with --x11 and by tests under a virtual display.
#include <memory>

#include "platform/w32lite/export.h"
#include "platform/w32lite/winuser.h"

namespace zrw32 {

class W32_API X11Presenter {
 public:
  // Null when the display (null: $DISPLAY) cannot be opened.
  static std::unique_ptr<X11Presenter> Open(const char* display = nullptr);
  ~X11Presenter();
  // Brings the X11 windows up to date with the visible top-level windows and
  // their pixels, and turns pending X11 input into window input. Called on the
  // thread that pumps the windows.
  void Update();
  // The X11 window that shows `hwnd`, 0 when none.
  unsigned long XWindowOf(HWND hwnd) const;
  // The X11 display connection (a Display*), for tests that read the screen back.
  void* display() const;

  struct State;

 private:
  explicit X11Presenter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zrw32
