/*
 * A grid pane: it paints a one-pixel border, coloured by selection, around its panel and reports
 * to its parent with its own address as wParam. Clicks the panel passes up become WM_PANE_CLICKED
 * or WM_PANE_DBLCLICKED, and a panel notice is re-sent with the action moved to lParam.
 */
#include "plugin/panes/video_wnd.h"

#include "plugin/panes/pane_messages.h"

namespace npzr {

void CVideoWnd::SetIndex(int i) {
  index = i;
  pannel.index = i;
}

void CVideoWnd::SetSelected(int flag) {
  selected = flag;
  RECT rc;
  if (!GetClientRect(hwnd, &rc)) return;
  const RECT edges[] = {{rc.left, rc.top, rc.left + 1, rc.bottom},
                        {rc.right - 1, rc.top, rc.right, rc.bottom},
                        {rc.left, rc.bottom - 1, rc.right, rc.bottom},
                        {rc.left, rc.top, rc.right, rc.top + 1}};
  // Only the four one-pixel border strips are invalidated, not the whole pane.
  for (const RECT& e : edges) InvalidateRect(hwnd, &e, FALSE);
}

// Posted, so the panel handles it later through its message queue rather than during this call.
void CVideoWnd::PostBusy(WPARAM value) { PostMessageW(pannel.hwnd, WM_PANE_BUSY, value, 0); }

void CVideoWnd::Paint() {
  WindowPaint paint(hwnd);
  if (!paint.dc) return;
  FillSolid(paint.dc, paint.client, kPaneBackground);
  FrameSolid(paint.dc, paint.client, selected ? kBorderSelected : kBorderNormal);
}

LRESULT CVideoWnd::HandleOwnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  const HWND parent = GetParent(hwnd);
  const auto self = reinterpret_cast<WPARAM>(this);
  switch (msg) {
    case WM_CREATE:
      pannel.Create(hwnd, u"VideoPannel", kPaneStyle, 0, 0, 0, 0, 0);
      return 0;
    case WM_SIZE: {
      RECT rc;
      GetClientRect(hwnd, &rc);
      // Inset by the border: a 100 by 80 pane puts the panel at (1, 1), 98 by 78.
      pannel.SetPos(rc.left + 1, rc.top + 1, rc.right - rc.left - 2, rc.bottom - rc.top - 2);
      return 1;
    }
    case WM_PAINT: Paint(); return 1;
    case WM_LBUTTONDOWN: SendMessageW(parent, WM_PANE_CLICKED, self, 0); return 0;
    case WM_LBUTTONDBLCLK: SendMessageW(parent, WM_PANE_DBLCLICKED, self, 0); return 0;
    case WM_PANE_NOTIFY: SendMessageW(parent, WM_PANE_NOTIFY, self, static_cast<LPARAM>(wp)); return 0;
    default: return 0;
  }
}

}  // namespace npzr
