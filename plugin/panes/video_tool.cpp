/*
 * The tool bar draws its shaded strip and the close button, and feeds its mouse messages to the
 * button, which posts WM_PANE_NOTIFY with kPaneActionClose on press; this window relays that
 * notice to its parent panel.
 */
#include "plugin/panes/video_tool.h"

#include "plugin/panes/pane_messages.h"

namespace npzr {

void CVideoTool::Paint() {
  WindowPaint paint(hwnd);
  HDC dc = paint.dc;
  if (!dc) return;
  const RECT& rc = paint.client;
  FillSolid(dc, rc, kPaneBackground);
  FrameSolid(dc, rc, RGB(0, 0, 0));
  const LONG half = (rc.bottom - rc.top - 4) / 2;
  GradientRect(dc, RECT{rc.left + 2, rc.top + 2, rc.right - 2, rc.top + 3 + half},
               kPaneBackground, RGB(0, 0, 0), true);
  GradientRect(dc, RECT{rc.left + 2, rc.bottom - 3 - half, rc.right - 2, rc.bottom - 2},
               RGB(0, 0, 0), kPaneBackground, true);
  // Init runs on every paint, reloading the strip each time; it leaves state alone, so hover and
  // press looks survive a repaint.
  button.Init(kCloseStripId, hwnd, WM_PANE_NOTIFY, kPaneActionClose, 1, 1);
  button.Draw(dc);
}

LRESULT CVideoTool::HandleOwnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE: {
      RECT rc;
      GetClientRect(hwnd, &rc);
      // Width is the client height minus 4, e.g. a 100 by 20 client gives {83, 1, 99, 19}.
      button_rect = RECT{rc.right - 1 - (rc.bottom - rc.top - 4), rc.top + 1, rc.right - 1,
                         rc.bottom - 1};
      button.SetRect(button_rect.left, button_rect.top, button_rect.right, button_rect.bottom);
      return 1;
    }
    case WM_PAINT: Paint(); return 1;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: {
      const int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
      if (msg == WM_MOUSEMOVE) button.OnMouseMove(x, y);
      if (msg == WM_LBUTTONDOWN) button.OnLButtonDown(x, y);
      if (msg == WM_LBUTTONUP) button.OnLButtonUp(x, y);
      InvalidateRect(hwnd, &button_rect, FALSE);
      return 0;
    }
    case WM_PANE_NOTIFY: SendMessageW(GetParent(hwnd), msg, wp, lp); return 0;
    default: return 0;
  }
}

}  // namespace npzr
