#pragma once
// Test hooks of the window layers: injected input, a fake clock, screenshots,
// live windows and timers, and the report of calls made from a thread that
// does not own the window.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/w32lite/winuser.h"

namespace zrw32::test {

// The window clock stops at its current value and moves only by AdvanceClock.
W32_API void UseFakeClock(bool on);
W32_API void AdvanceClock(uint32_t ms);

// Input as the user gives it: coordinates in the client area of `hwnd`. Mouse
// messages go to the capture window when one is set; a second left press on a
// CS_DBLCLKS window within the double-click time and distance becomes
// WM_LBUTTONDBLCLK. Keys update the key state and go to `hwnd`.
W32_API BOOL InjectMouse(HWND hwnd, UINT message, int x, int y);
W32_API BOOL InjectKey(HWND hwnd, int vk, bool down);

// Screen size (GetSystemMetrics); the default is 1920 x 1200.
W32_API void SetScreenSize(int width, int height);

// The window and its visible children composed, as 0x00RRGGBB rows.
struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
W32_API bool Capture(HWND hwnd, Image* out);
W32_API bool SavePng(HWND hwnd, const std::string& path);

// The deepest visible window under (x, y) of `top`'s client area, with the
// point in its client coordinates; `top` itself when no child is there.
W32_API HWND WindowAt(HWND top, int x, int y, POINT* client);
// The newest visible top-level window placed topmost (a window filling the
// screen), null when there is none.
W32_API HWND TopmostWindow();

W32_API size_t LiveWindows();
W32_API size_t LiveTimers();

// Called (on the offending thread) for every refused call from a thread that
// does not own the window; null restores counting only.
W32_API void SetViolationHook(std::function<void(const char* call, HWND hwnd)> hook);
W32_API size_t Violations();

// Pumps this thread's messages until `done` answers true or `ms` pass on the
// window clock (real time when the clock is real). Answers done().
W32_API bool PumpUntil(const std::function<bool()>& done, uint32_t ms);

}  // namespace zrw32::test
