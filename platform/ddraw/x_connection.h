#pragma once
// The X connection of one DirectDraw object: the window queries a blit needs
// and the image it draws into, shared through MIT-SHM when the server offers
// it and sent with XPutImage otherwise. X errors on this connection come back
// to the call that caused them instead of ending the process.
#include <cstdint>
#include <memory>
#include <vector>

namespace zrddraw {

struct WindowArea {
  int width = 0, height = 0;
  int x = 0, y = 0;  // where the screen point asked for lands in the window
};

class XConnection {
public:
  // Null when $DISPLAY names no reachable display.
  static std::shared_ptr<XConnection> Open();
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  int ScreenWidth() const { return screen_width_; }
  int ScreenHeight() const { return screen_height_; }

  bool WindowExists(unsigned long window);
  // The window's size, and the screen point (screen_x, screen_y) in its
  // coordinates. False when the window is gone or cannot show 32-bit BGRX.
  bool QueryWindow(unsigned long window, int screen_x, int screen_y, WindowArea* area);

  // A width x height image buffer (rows of width pixels), kept until the next call.
  uint32_t* Image(int width, int height);
  // Puts the image at (x, y) of the window and waits until the server has
  // it. False on an X error.
  bool Put(unsigned long window, int x, int y, int width, int height);

private:
  struct State;
  explicit XConnection(std::unique_ptr<State> state);
  void DropShm();
  bool AttachShm(size_t bytes);

  std::unique_ptr<State> s_;
  int screen_width_ = 0, screen_height_ = 0;
};

}  // namespace zrddraw
