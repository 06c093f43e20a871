#pragma once
// A plain X11 window on $DISPLAY for tests: made, mapped, read back with
// XGetImage. Not for production use.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/win32/windef.h"

namespace zrd3d::test {

class TestWindow {
public:
  TestWindow(int width, int height);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  // False when there is no display.
  bool ok() const { return window_ != 0; }
  HWND hwnd() const { return static_cast<HWND>(window_); }
  int width() const { return width_; }
  int height() const { return height_; }
  // The window's pixels, row by row from the top, each 0x00RRGGBB; empty on failure.
  std::vector<uint32_t> Read() const;
  // One pixel as 0x00RRGGBB (0xFFFFFFFF on failure).
  uint32_t Pixel(int x, int y) const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  unsigned long window_ = 0;
  int width_, height_;
};

// True when $DISPLAY names a display that can be opened.
bool HaveDisplay();

}  // namespace zrd3d::test
