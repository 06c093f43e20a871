// Keyboard and mouse state, capture, cursor, screen metrics, and the input
// the tests inject.
#include <cstdlib>

#include "platform/w32lite/registry.h"
#include "platform/w32lite/test_api.h"

namespace zrw32 {
// Defined with the message queues. Passing input=true puts the message in the input queue, which a
// peek reads only after every posted message.
bool PostTo(std::thread::id owner, const MSG& m, bool input);

namespace {
// Down state per virtual key: 1 while held, 0 once released. Every accessor first checks that vk
// is in 0..255 before indexing.
std::atomic<uint8_t> g_keys[256];
// Set by a press, cleared by the next GetAsyncKeyState of the key.
std::atomic<bool> g_pressed[256];
// The window holding mouse capture, or 0 when there is none. InjectMouse redirects mouse input to
// this window.
std::atomic<HWND> g_capture{0};
std::atomic<HCURSOR> g_cursor{nullptr};
// Where the pointer was last seen (screen coordinates).
std::atomic<LONG> g_cursor_x{0}, g_cursor_y{0};
// Defaults reported by GetSystemMetrics until test::SetScreenSize replaces them.
std::atomic<int> g_screen_w{1920}, g_screen_h{1200};

// The last left press, for double clicks.
std::mutex g_click_mu;
// Guarded by g_click_mu. After a double click this is reset to 0, so a third quick press starts a
// new pair instead of giving another double click.
HWND g_click_hwnd = 0;
uint64_t g_click_time = 0;
POINT g_click_pt{0, 0};

constexpr UINT kDoubleClickMs = 500;

// Builds the key flags for a mouse message from the live button state. InjectMouse records the
// press or release before posting, so the flags already include it.
WPARAM MouseKeys() {
  return (g_keys[VK_LBUTTON] ? MK_LBUTTON : 0) | (g_keys[VK_RBUTTON] ? MK_RBUTTON : 0);
}
}  // namespace
}  // namespace zrw32

using namespace zrw32;

// The high bit is set while the key is held. The low bit is set if the key was pressed since the
// last call, and the exchange clears it. Example: a press and release before the call give 0x0001,
// and the next call gives 0.
short GetAsyncKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  const bool pressed = g_pressed[vk].exchange(false);
  return static_cast<short>((g_keys[vk] ? 0x8000 : 0) | (pressed ? 0x0001 : 0));
}

short GetKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  return g_keys[vk] ? static_cast<short>(0x8000) : 0;
}

// Returns the previous capture window. A handle that is not a live window leaves capture unchanged
// and returns 0.
HWND SetCapture(HWND hwnd) {
  if (!IsWindow(hwnd)) return 0;
  return g_capture.exchange(hwnd);
}

BOOL ReleaseCapture() {
  g_capture = 0;
  return TRUE;
}

HWND GetCapture() { return g_capture; }

HCURSOR LoadCursorW(HINSTANCE, const WCHAR* name) {
  // Stock cursors are identified by their resource id; the value is the handle.
  return const_cast<WCHAR*>(name);
}

HCURSOR SetCursor(HCURSOR cursor) { return g_cursor.exchange(cursor); }

BOOL GetCursorPos(POINT* pt) {
  if (!pt) return FALSE;
  *pt = POINT{g_cursor_x, g_cursor_y};
  return TRUE;
}

BOOL PtInRect(const RECT* rect, POINT pt) {
  return rect && pt.x >= rect->left && pt.x < rect->right && pt.y >= rect->top &&
                 pt.y < rect->bottom
             ? TRUE
             : FALSE;
}
HCURSOR GetCursor() { return g_cursor; }

// The double-click box is 4 by 4, so InjectMouse accepts a second press within 2 pixels on each
// axis.
int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return g_screen_w;
    case SM_CYSCREEN: return g_screen_h;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
    default: return 0;
  }
}

UINT GetDoubleClickTime() { return kDoubleClickMs; }

namespace zrw32::test {

void SetScreenSize(int width, int height) {
  g_screen_w = width;
  g_screen_h = height;
}

// x and y are client coordinates of hwnd. The cursor position is stored in screen coordinates
// first. If another live window has capture, the point is converted into that window's client
// space, and the message goes to that window and its owner thread instead.
BOOL InjectMouse(HWND hwnd, UINT message, int x, int y) {
  auto w = Find(hwnd);
  if (!w) return FALSE;
  {
    POINT screen{x, y};
    ClientToScreen(hwnd, &screen);
    g_cursor_x = screen.x;
    g_cursor_y = screen.y;
  }
  HWND target = hwnd;
  if (HWND cap = g_capture; cap && cap != hwnd && IsWindow(cap)) {
    POINT pt{x, y};
    ClientToScreen(hwnd, &pt);
    ScreenToClient(cap, &pt);
    target = cap, x = pt.x, y = pt.y;
    w = Find(cap);
  }
  // The button state is set before MouseKeys runs, so a down message carries its own button flag
  // and an up message does not.
  if (message == WM_LBUTTONDOWN) g_keys[VK_LBUTTON] = 1, g_pressed[VK_LBUTTON] = true;
  if (message == WM_LBUTTONUP) g_keys[VK_LBUTTON] = 0;
  if (message == WM_RBUTTONDOWN) g_keys[VK_RBUTTON] = 1, g_pressed[VK_RBUTTON] = true;
  if (message == WM_RBUTTONUP) g_keys[VK_RBUTTON] = 0;
  if (message == WM_LBUTTONDOWN) {
    std::lock_guard<std::mutex> lock(g_click_mu);
    const uint64_t now = NowMs();
    // A left press becomes WM_LBUTTONDBLCLK only when all of these hold: the class has CS_DBLCLKS,
    // the press hits the same target, it comes within 500 ms of the recorded press, and it lies
    // within 2 pixels of it. Example: presses at (10,10) and then (12,11), 300 ms apart, give a
    // double click; a second press at (13,10) does not.
    const bool dbl = (w->cls->style & CS_DBLCLKS) && g_click_hwnd == target &&
                     now - g_click_time < kDoubleClickMs &&
                     std::abs(x - g_click_pt.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                     std::abs(y - g_click_pt.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    if (dbl) {
      message = WM_LBUTTONDBLCLK;
      g_click_hwnd = 0;
    } else {
      g_click_hwnd = target, g_click_time = now, g_click_pt = POINT{x, y};
    }
  }
  return PostTo(w->owner,
                MSG{target, message, MouseKeys(), MAKELPARAM(x, y), static_cast<DWORD>(NowMs()),
                    {x, y}},
                true)
             ? TRUE
             : FALSE;
}

BOOL InjectKey(HWND hwnd, int vk, bool down) {
  if (vk < 0 || vk > 255) return FALSE;
  g_keys[vk] = down ? 1 : 0;
  if (down) g_pressed[vk] = true;
  auto w = Find(hwnd);
  // A null hwnd only updates the key state and succeeds. An unknown non-null handle fails, but the
  // key state has already changed by then.
  if (!w) return hwnd ? FALSE : TRUE;  // no window: only the key state changes
  // The repeat count is 1. A release also sets the previous-state and transition bits.
  const LPARAM lp = down ? 1 : static_cast<LPARAM>(0xC0000001u);
  return PostTo(w->owner,
                MSG{hwnd, down ? WM_KEYDOWN : WM_KEYUP, static_cast<WPARAM>(vk), lp,
                    static_cast<DWORD>(NowMs()), {0, 0}},
                true)
             ? TRUE
             : FALSE;
}

}  // namespace zrw32::test
