#pragma once
// The base of every window the plug-in draws itself: one private window
// class, a process-wide map from window handle to object, and the shared
// window procedure that dispatches to the object.
#include "platform/gdi/draw.h"
#include "platform/w32lite/winuser.h"

namespace npzr {

class CWindowWnd {
 public:
  CWindowWnd() = default;
  virtual ~CWindowWnd();
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  // Nonzero: handled, returned to the system; 0: the default procedure runs.
  virtual LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) = 0;
  // Called once when the window is gone.
  virtual void OnFinalMessage(HWND hwnd);

  HWND Create(HWND parent, const WCHAR* name, DWORD style, DWORD ex_style, int x, int y,
              int width, int height, HMENU menu = 0);
  HWND CreateInRect(HWND parent, const WCHAR* name, DWORD style, DWORD ex_style,
                    const RECT& rect, HMENU menu = 0);
  void SetPos(int x, int y, int width, int height);
  void MoveWindow(const RECT& rect);
  void ShowWindow(bool show = true, bool activate = true);

  static LRESULT WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  HWND hwnd = 0;
};

// A plug-in window that answers the common messages (HandleCommonMessage)
// alike and passes the others to its own handler.
class CCommonWnd : public CWindowWnd {
 public:
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) final;

 protected:
  virtual LRESULT HandleOwnMessage(UINT msg, WPARAM wp, LPARAM lp) = 0;
};

// The window class every plug-in window uses.
extern const WCHAR kWindowClassName[];

// Takes the class away once no window uses it (its procedure is this module's
// code, which may be unloaded next); false while a window still does.
bool UnregisterWindowClass();

// The module whose resources and class the windows use.
void SetModuleInstance(HINSTANCE instance);
HINSTANCE GetModuleInstance();

// Fills the rectangle from colour1 (top or left) to colour2 (bottom or right).
void GradientRect(HDC dc, const RECT& rect, COLORREF color1, COLORREF color2, bool vertical);

// The messages every plug-in window answers alike (erase, cursor, hover,
// reflected notifications and control colours, print-client). Sets *handled
// when `msg` is one of them.
LRESULT HandleCommonMessage(UINT msg, WPARAM wp, LPARAM lp, bool* handled);

// BeginPaint and EndPaint around one paint; dc is null when there is none.
class WindowPaint {
 public:
  explicit WindowPaint(HWND hwnd);
  ~WindowPaint();
  WindowPaint(const WindowPaint&) = delete;
  WindowPaint& operator=(const WindowPaint&) = delete;
  bool HasUpdate() const;

  HDC dc = nullptr;
  RECT client{};

 private:
  HWND hwnd_;
  PAINTSTRUCT ps_{};
};

// One-colour fill and one-pixel outline of a rectangle.
void FillSolid(HDC dc, const RECT& rect, COLORREF color);
void FrameSolid(HDC dc, const RECT& rect, COLORREF color);

// Paints the client area with one colour (when anything needs painting).
void PaintBackground(HWND hwnd, COLORREF color);

}  // namespace npzr
