#pragma once
// Windows, window classes, messages, timers and input: an in-process window
// tree whose windows draw into cairo image surfaces. One registry per process
// (this library is shared by every module that uses windows).
//
// A window belongs to the thread that created it. Posting, invalidating,
// reading state (GetClientRect, IsWindow, key state) and GetDC/ReleaseDC are
// free for any thread; every other call from another thread fails and is
// reported through the violation hook (test_api.h).
#include <cstdint>

#include "platform/gdi/draw.h"
#include "platform/gdi/gdi.h"
#include "platform/win32/windef.h"
#include "platform/w32lite/export.h"
#include "platform/w32lite/wtypes.h"

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using LONG_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using ATOM = WORD;
using HINSTANCE = void*;
using HMODULE = void*;
using HMENU = intptr_t;
using HICON = void*;
using HCURSOR = void*;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const WCHAR* lpszMenuName;
  const WCHAR* lpszClassName;
  HICON hIconSm;
};

struct CREATESTRUCTW {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy, cx, y, x;
  LONG style;
  const WCHAR* lpszName;
  const WCHAR* lpszClass;
  DWORD dwExStyle;
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore, fIncUpdate;
  BYTE rgbReserved[32];
};

struct WINDOWPOS {
  HWND hwnd, hwndInsertAfter;
  int x, y, cx, cy;
  UINT flags;
};

// Messages.
constexpr UINT WM_NULL = 0x0000, WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003,
               WM_SIZE = 0x0005, WM_ACTIVATE = 0x0006, WM_SETFOCUS = 0x0007,
               WM_KILLFOCUS = 0x0008, WM_ENABLE = 0x000A, WM_SETTEXT = 0x000C,
               WM_PAINT = 0x000F, WM_CLOSE = 0x0010, WM_QUIT = 0x0012, WM_ERASEBKGND = 0x0014,
               WM_SHOWWINDOW = 0x0018, WM_SETCURSOR = 0x0020, WM_GETMINMAXINFO = 0x0024,
               WM_WINDOWPOSCHANGING = 0x0046, WM_WINDOWPOSCHANGED = 0x0047,
               WM_NCCREATE = 0x0081, WM_NCDESTROY = 0x0082, WM_NCCALCSIZE = 0x0083,
               WM_NCHITTEST = 0x0084, WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_CHAR = 0x0102,
               WM_TIMER = 0x0113, WM_CTLCOLORSTATIC = 0x0138, WM_MOUSEMOVE = 0x0200,
               WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202, WM_LBUTTONDBLCLK = 0x0203,
               WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205, WM_RBUTTONDBLCLK = 0x0206,
               WM_MOUSELEAVE = 0x02A3, WM_USER = 0x0400, WM_APP = 0x8000;
// Notifications reflected to controls, and the messages painting and the
// pointer pass around.
constexpr UINT WM_NOTIFY = 0x004E, WM_COMMAND = 0x0111, WM_CTLCOLOREDIT = 0x0133,
               WM_MOUSEHOVER = 0x02A1, WM_PRINTCLIENT = 0x0318;

// The header every WM_NOTIFY carries.
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};

// Styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000, WS_POPUP = 0x80000000, WS_CHILD = 0x40000000,
                WS_VISIBLE = 0x10000000, WS_DISABLED = 0x08000000,
                WS_CLIPSIBLINGS = 0x04000000, WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr UINT CS_VREDRAW = 0x0001, CS_HREDRAW = 0x0002, CS_DBLCLKS = 0x0008;

// Window long indexes.
constexpr int GWLP_WNDPROC = -4, GWL_WNDPROC = -4, GWLP_HINSTANCE = -6, GWLP_HWNDPARENT = -8,
              GWLP_ID = -12, GWL_STYLE = -16, GWL_EXSTYLE = -20, GWLP_USERDATA = -21;

// ShowWindow and SetWindowPos.
constexpr int SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOW = 5, SW_SHOWNA = 8;
constexpr UINT SWP_NOSIZE = 0x0001, SWP_NOMOVE = 0x0002, SWP_NOZORDER = 0x0004,
               SWP_NOREDRAW = 0x0008, SWP_NOACTIVATE = 0x0010, SWP_FRAMECHANGED = 0x0020,
               SWP_SHOWWINDOW = 0x0040, SWP_HIDEWINDOW = 0x0080;
const HWND HWND_TOP = 0, HWND_BOTTOM = 1, HWND_TOPMOST = -1, HWND_NOTOPMOST = -2;

// WM_SIZE kinds, mouse key flags, hit tests.
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM MK_LBUTTON = 0x0001, MK_RBUTTON = 0x0002;
constexpr LRESULT HTCLIENT = 1;

// Virtual keys.
constexpr int VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_RETURN = 0x0D, VK_SHIFT = 0x10,
              VK_CONTROL = 0x11, VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_LEFT = 0x25,
              VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28;

// System metrics.
constexpr int SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXDOUBLECLK = 36, SM_CYDOUBLECLK = 37;

// PeekMessage.
constexpr UINT PM_NOREMOVE = 0x0000, PM_REMOVE = 0x0001;

// Cursors (resource ids).
#define IDC_ARROW reinterpret_cast<const WCHAR*>(static_cast<uintptr_t>(32512))
#define IDC_HAND reinterpret_cast<const WCHAR*>(static_cast<uintptr_t>(32649))

constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr LPARAM MAKELPARAM(int lo, int hi) {
  return static_cast<LPARAM>(static_cast<DWORD>((static_cast<DWORD>(lo) & 0xFFFF) |
                                                ((static_cast<DWORD>(hi) & 0xFFFF) << 16)));
}
constexpr int GET_X_LPARAM(LPARAM lp) { return static_cast<short>(LOWORD(static_cast<uintptr_t>(lp))); }
constexpr int GET_Y_LPARAM(LPARAM lp) { return static_cast<short>(HIWORD(static_cast<uintptr_t>(lp))); }

extern "C++" {
// Classes.
W32_API ATOM RegisterClassExW(const WNDCLASSEXW* wc);
W32_API BOOL UnregisterClassW(const WCHAR* name, HINSTANCE instance);
W32_API BOOL GetClassInfoExW(HINSTANCE instance, const WCHAR* name, WNDCLASSEXW* out);

// Windows.
W32_API HWND CreateWindowExW(DWORD ex_style, const WCHAR* class_name, const WCHAR* window_name,
                             DWORD style, int x, int y, int width, int height, HWND parent,
                             HMENU menu, HINSTANCE instance, void* param);
W32_API BOOL DestroyWindow(HWND hwnd);
W32_API BOOL IsWindow(HWND hwnd);
W32_API BOOL IsWindowVisible(HWND hwnd);
W32_API LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
W32_API LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
W32_API LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
W32_API LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
W32_API HWND SetParent(HWND hwnd, HWND parent);
W32_API HWND GetParent(HWND hwnd);
W32_API BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
W32_API BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags);
W32_API BOOL ShowWindow(HWND hwnd, int cmd);
W32_API BOOL GetClientRect(HWND hwnd, RECT* rect);
// The window's rectangle in screen coordinates.
W32_API BOOL GetWindowRect(HWND hwnd, RECT* rect);
W32_API BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
W32_API BOOL ValidateRect(HWND hwnd, const RECT* rect);
W32_API BOOL UpdateWindow(HWND hwnd);
W32_API BOOL EnableWindow(HWND hwnd, BOOL enable);
W32_API BOOL SetWindowTextW(HWND hwnd, const WCHAR* text);
W32_API int GetWindowTextW(HWND hwnd, WCHAR* out, int capacity);

// Messages.
W32_API LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
W32_API BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
W32_API void PostQuitMessage(int code);
W32_API BOOL GetMessageW(MSG* msg, HWND hwnd, UINT min, UINT max);
W32_API BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT min, UINT max, UINT remove);
W32_API BOOL TranslateMessage(const MSG* msg);
W32_API LRESULT DispatchMessageW(const MSG* msg);

// Timers.
W32_API UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc);
W32_API BOOL KillTimer(HWND hwnd, UINT_PTR id);

// Input, cursor, screen.
// 0x8000: the key is down; 0x0001: it was pressed since the last call for it.
W32_API short GetAsyncKeyState(int vk);
W32_API short GetKeyState(int vk);  // 0x8000 while down
W32_API HWND SetCapture(HWND hwnd);
W32_API BOOL ReleaseCapture();
W32_API HWND GetCapture();
W32_API HCURSOR LoadCursorW(HINSTANCE instance, const WCHAR* name);
W32_API HCURSOR SetCursor(HCURSOR cursor);
W32_API HCURSOR GetCursor();
W32_API int GetSystemMetrics(int index);
W32_API UINT GetDoubleClickTime();
W32_API BOOL ScreenToClient(HWND hwnd, POINT* pt);
// The pointer's last position, in screen coordinates.
W32_API BOOL GetCursorPos(POINT* pt);
W32_API BOOL PtInRect(const RECT* rect, POINT pt);
W32_API BOOL ClientToScreen(HWND hwnd, POINT* pt);

// Device contexts of a window: draw straight into its surface.
W32_API HDC GetDC(HWND hwnd);
W32_API int ReleaseDC(HWND hwnd, HDC dc);
W32_API HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
W32_API BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);

// The tick count the windows and their timers run on (the fake clock in tests).
W32_API DWORD WindowTickCount();
}
