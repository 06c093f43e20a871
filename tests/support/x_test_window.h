#pragma once
// A top-level window of the test's own on $DISPLAY (its own X connection),
// filled with a background colour, mapped and exposed once made. With a GL
// visual it also has a GL context the test can make current on its thread,
// as an application drawing with OpenGL itself would. Xlib stays out of this
// header: its macros (None, Bool) break GoogleTest's headers.
#include <cstdint>
#include <memory>
#include <vector>

namespace zrtest {

class XTestWindow {
public:
  enum class Visual { kPlain, kGl };
  XTestWindow(int width, int height, unsigned long background, Visual visual);
  ~XTestWindow();
  XTestWindow(const XTestWindow&) = delete;
  XTestWindow& operator=(const XTestWindow&) = delete;

  // The window (and, with a GL visual, its context) was made.
  bool ok() const;
  intptr_t id() const;
  bool HasExtension(const char* name);
  // One pixel as 0x00RRGGBB; ~0ul when it cannot be read.
  unsigned long Pixel(int x, int y);
  // Every step-th pixel of row y, as 0x00RRGGBB values.
  std::vector<unsigned long> Row(int y, int step);
  // GL visual only: binds the context to the window on this thread, and
  // whether this thread's binding is still that one.
  bool MakeCurrent();
  bool StillCurrent() const;
  void DropExposes();
  // Waits up to `ms` for an Expose of the window.
  bool WaitExpose(int ms);

private:
  struct X;
  std::unique_ptr<X> x_;
};

}  // namespace zrtest
