#pragma once
// The plug-in's panes in the plug-in tests: a page window to attach the
// controller to, and what a pane shows.
#include <cstddef>
#include <cstdint>

#include "platform/w32lite/test_api.h"
#include "platform/w32lite/winuser.h"
#include "tests/integration/p2p_test_env.h"

namespace zrtest {

inline LRESULT PageWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  return DefWindowProcW(h, m, w, l);
}

// A visible top-level window standing for the browser's plug-in window.
inline HWND MakePageWindow(int width, int height) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = PageWindowProc;
  wc.lpszClassName = u"plugin-test-page";
  RegisterClassExW(&wc);
  return CreateWindowExW(0, u"plugin-test-page", u"page", WS_VISIBLE, 0, 0, width, height, 0, 0,
                         nullptr, nullptr);
}

inline void DestroyPageWindow(HWND page) {
  DestroyWindow(page);
  UnregisterClassW(u"plugin-test-page", nullptr);
}

// The share of the pane's panel whose pixels are bright (the camera's bars).
inline double BrightShare(HWND panel) {
  zrw32::test::Image image;
  if (!zrw32::test::Capture(panel, &image) || image.pixels.empty()) return 0;
  size_t bright = 0;
  for (uint32_t p : image.pixels) bright += (p & 0xFFFFFF) > 0x808080;
  return static_cast<double>(bright) / static_cast<double>(image.pixels.size());
}

// Whether the pane's picture moves: a later capture differs from the first.
inline bool Moving(HWND panel) {
  zrw32::test::Image first, later;
  if (!zrw32::test::Capture(panel, &first)) return false;
  return p2ptest::WaitFor(
      [&] { return zrw32::test::Capture(panel, &later) && later.pixels != first.pixels; }, 5000);
}

}  // namespace zrtest
