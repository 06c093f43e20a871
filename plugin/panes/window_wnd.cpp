/*
 * Gives every plug-in window one window class and one shared procedure. Create passes the object
 * as the creation parameter. WndProc binds the handle to the object in a mutex-guarded map on
 * WM_NCCREATE, finds it there for every later message, and unbinds it on WM_NCDESTROY before
 * calling OnFinalMessage. CCommonWnd first answers the shared messages through HandleCommonMessage
 * and hands the rest to HandleOwnMessage. A nonzero answer ends handling; zero falls through to
 * DefWindowProcW. The drawing helpers below create their brush for each call and delete it again.
 */
#include "plugin/panes/window_wnd.h"

#include <map>
#include <mutex>

namespace npzr {

const WCHAR kWindowClassName[] = u"MY_WINDOWS_CLASS";

namespace {
// Set through SetModuleInstance; class registration, lookup and unregistration all use it.
HINSTANCE g_instance = nullptr;

// The window map lives as long as the module.
class WindowMap {
 public:
  void Bind(HWND hwnd, CWindowWnd* wnd) {
    std::lock_guard<std::mutex> lock(mu_);
    map_[hwnd] = wnd;
  }
  void Unbind(HWND hwnd) {
    std::lock_guard<std::mutex> lock(mu_);
    map_.erase(hwnd);
  }
  CWindowWnd* Find(HWND hwnd) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = map_.find(hwnd);
    return it == map_.end() ? nullptr : it->second;
  }

 private:
  std::mutex mu_;
  std::map<HWND, CWindowWnd*> map_;
};

WindowMap g_map;

// Runs on every Create. CS_DBLCLKS is what makes the system send double-click messages, which the
// panes' double-click handling needs.
bool RegisterWindowClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = &CWindowWnd::WndProc;
  wc.hInstance = GetModuleInstance();
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kWindowClassName;
  if (RegisterClassExW(&wc)) return true;
  // Registered before counts as success.
  WNDCLASSEXW existing{};
  return GetClassInfoExW(GetModuleInstance(), kWindowClassName, &existing) != FALSE;
}

void ReflectTo(HWND control, UINT msg, WPARAM wp, LPARAM lp) {
  SendMessageW(control, msg, wp, lp);
}
}  // namespace

void SetModuleInstance(HINSTANCE instance) { g_instance = instance; }

bool UnregisterWindowClass() { return UnregisterClassW(kWindowClassName, g_instance) != FALSE; }
HINSTANCE GetModuleInstance() { return g_instance; }

CWindowWnd::~CWindowWnd() {
  // An object deleted before its window no longer receives its messages.
  if (hwnd) g_map.Unbind(hwnd);
}

void CWindowWnd::OnFinalMessage(HWND) {}

// this travels as lpCreateParams. WndProc binds it during WM_NCCREATE, so hwnd is already set and
// WM_CREATE reaches the object before CreateWindowExW returns. hwnd is then set to 0 if creation
// failed.
HWND CWindowWnd::Create(HWND parent, const WCHAR* name, DWORD style, DWORD ex_style, int x, int y,
                        int width, int height, HMENU menu) {
  if (!RegisterWindowClass()) return 0;
  const HWND created = CreateWindowExW(ex_style, kWindowClassName, name, style, x, y, width,
                                       height, parent, menu, GetModuleInstance(), this);
  hwnd = created;
  return created;
}

HWND CWindowWnd::CreateInRect(HWND parent, const WCHAR* name, DWORD style, DWORD ex_style,
                              const RECT& rect, HMENU menu) {
  return Create(parent, name, style, ex_style, rect.left, rect.top, rect.right - rect.left,
                rect.bottom - rect.top, menu);
}

void CWindowWnd::SetPos(int x, int y, int width, int height) {
  ::MoveWindow(hwnd, x, y, width, height, TRUE);
}

void CWindowWnd::MoveWindow(const RECT& rect) {
  SetPos(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

// Show with activate uses SW_SHOWNORMAL, show without activate uses SW_SHOWNA, and hide uses
// SW_HIDE. A handle that is no longer a window, such as 0 after WM_NCDESTROY, is ignored.
void CWindowWnd::ShowWindow(bool show, bool activate) {
  if (!IsWindow(hwnd)) return;
  ::ShowWindow(hwnd, !show ? SW_HIDE : activate ? SW_SHOWNORMAL : SW_SHOWNA);
}

LRESULT CWindowWnd::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  CWindowWnd* wnd = nullptr;
  // Messages that arrive before WM_NCCREATE find no object in the map and go straight to
  // DefWindowProcW.
  if (msg == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
    wnd = cs ? static_cast<CWindowWnd*>(cs->lpCreateParams) : nullptr;
    if (wnd) {
      wnd->hwnd = hwnd;
      g_map.Bind(hwnd, wnd);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(wnd));
    }
  } else {
    wnd = g_map.Find(hwnd);
    // The map entry and hwnd are cleared before OnFinalMessage, so that handler may delete the
    // object. The message then returns without reaching DefWindowProcW or HandleMessage.
    if (msg == WM_NCDESTROY && wnd) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      g_map.Unbind(hwnd);
      wnd->hwnd = 0;
      wnd->OnFinalMessage(hwnd);
      return 1;
    }
  }
  if (wnd) {
    const LRESULT r = wnd->HandleMessage(msg, wp, lp);
    if (r) return r;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CCommonWnd::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  bool handled;
  const LRESULT common = HandleCommonMessage(msg, wp, lp, &handled);
  return handled ? common : HandleOwnMessage(msg, wp, lp);
}

void GradientRect(HDC dc, const RECT& rect, COLORREF color1, COLORREF color2, bool vertical) {
  const int span = vertical ? rect.bottom - rect.top : rect.right - rect.left;
  if (span <= 0 || rect.right <= rect.left || rect.bottom <= rect.top) return;
  // One solid line per step; the last line takes colour2 exactly.
  auto mix = [&](BYTE a, BYTE b, int i) {
    // Linear blend from a to b over span lines. For example, span 3 from 200 to 0 gives 200, then
    // 200 + (-200)*1/2 = 100, then 0. A span of 1 takes colour1.
    return static_cast<BYTE>(span == 1 ? a : a + (static_cast<int>(b) - a) * i / (span - 1));
  };
  for (int i = 0; i < span; ++i) {
    const COLORREF c = RGB(mix(GetRValue(color1), GetRValue(color2), i),
                           mix(GetGValue(color1), GetGValue(color2), i),
                           mix(GetBValue(color1), GetBValue(color2), i));
    const RECT line = vertical ? RECT{rect.left, rect.top + i, rect.right, rect.top + i + 1}
                               : RECT{rect.left + i, rect.top, rect.left + i + 1, rect.bottom};
    FillSolid(dc, line, c);
  }
}

// A message listed here is marked handled even when it answers 0. WM_COMMAND without a control
// handle is an example: HandleOwnMessage never sees it, and the 0 lets DefWindowProcW run.
LRESULT HandleCommonMessage(UINT msg, WPARAM wp, LPARAM lp, bool* handled) {
  *handled = true;
  switch (msg) {
    case WM_ERASEBKGND:
    case WM_SETCURSOR:
    case WM_MOUSEHOVER: return 1;
    case WM_NOTIFY:
      // The notification is passed back to the control that sent it.
      if (const auto* header = reinterpret_cast<const NMHDR*>(lp))
        ReflectTo(header->hwndFrom, 0x204E, wp, lp);
      return 1;
    case WM_COMMAND:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      if (!lp) return 0;
      ReflectTo(static_cast<HWND>(lp), msg == WM_COMMAND ? 0x2111 : msg + 0x2000, wp, lp);
      return 1;
    case WM_PRINTCLIENT:
      // Nothing is drawn into the given context, so there is nothing to save.
      return 0;
    default: *handled = false; return 0;
  }
}

void FillSolid(HDC dc, const RECT& rect, COLORREF color) {
  // If brush creation fails, nothing is drawn.
  if (HBRUSH brush = CreateSolidBrush(color)) {
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
  }
}

void FrameSolid(HDC dc, const RECT& rect, COLORREF color) {
  if (HBRUSH brush = CreateSolidBrush(color)) {
    FrameRect(dc, &rect, brush);
    DeleteObject(brush);
  }
}

// Must run while handling WM_PAINT. BeginPaint validates the update region, and EndPaint runs only
// when it returned a context.
WindowPaint::WindowPaint(HWND hwnd) : hwnd_(hwnd) {
  dc = BeginPaint(hwnd, &ps_);
  GetClientRect(hwnd, &client);
}

WindowPaint::~WindowPaint() {
  if (dc) EndPaint(hwnd_, &ps_);
}

bool WindowPaint::HasUpdate() const {
  return ps_.rcPaint.right > ps_.rcPaint.left && ps_.rcPaint.bottom > ps_.rcPaint.top;
}

void PaintBackground(HWND hwnd, COLORREF color) {
  WindowPaint paint(hwnd);
  // The whole client area is filled, not only the update rectangle, and only when that rectangle
  // is non-empty.
  if (paint.dc && paint.HasUpdate()) FillSolid(paint.dc, paint.client, color);
}

}  // namespace npzr
