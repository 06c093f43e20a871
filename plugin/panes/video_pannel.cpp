/*
 * The panel inside a pane: it creates the tool bar and busy animation hidden, keeps them placed on
 * resize, and passes clicks and tool bar notices up to its parent. The tool bar appears while the
 * pointer is over the bottom strip; a 50 ms timer then polls the cursor and hides it once the
 * pointer leaves, so hiding does not wait for a mouse move to reach the panel.
 */
#include "plugin/panes/video_pannel.h"

#include "plugin/panes/pane_messages.h"

namespace npzr {
namespace {
constexpr int kToolHeight = 20;
constexpr int kFlashHalf = 40;
}  // namespace

void CVideoPannel::HideTool() {
  if (hover_timer != -1) KillTimer(hwnd, static_cast<UINT_PTR>(hover_timer));
  hover_timer = -1;
  tool.ShowWindow(false);
}

LRESULT CVideoPannel::HandleOwnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE:
      tool.Create(hwnd, u"VideoTool", kOverlayStyle, 0, 0, 0, 0, 0);
      tool.ShowWindow(false);
      flash.Create(hwnd, u"VideoFlash", kOverlayStyle, 0, 0, 0, 0, 0);
      flash.ShowWindow(false);
      return 0;
    case WM_SIZE: {
      RECT rc;
      GetClientRect(hwnd, &rc);
      // 20 pixels high and inset 1 pixel, e.g. a 200 by 150 client gives {1, 129, 199, 149}; the
      // animation there sits at {60, 35, 140, 115}.
      tool_rect = RECT{rc.left + 1, rc.bottom - kToolHeight - 1, rc.right - 1, rc.bottom - 1};
      tool.MoveWindow(tool_rect);
      const int cx = (rc.left + rc.right) / 2, cy = (rc.top + rc.bottom) / 2;
      flash.MoveWindow(RECT{cx - kFlashHalf, cy - kFlashHalf, cx + kFlashHalf, cy + kFlashHalf});
      return 1;
    }
    case WM_PAINT: PaintBackground(hwnd, kPaneBackground); return 1;
    case WM_MOUSEMOVE: {
      const POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      if (PtInRect(&tool_rect, pt) && IsWindow(tool.hwnd)) {
        tool.ShowWindow(true, true);
        if (hover_timer == -1 && SetTimer(hwnd, kHoverTimerId, kHoverPeriodMs, nullptr))
          hover_timer = static_cast<int>(kHoverTimerId);
      } else {
        HideTool();
      }
      return 0;
    }
    case WM_TIMER:
      if (hover_timer != -1 && wp == static_cast<WPARAM>(hover_timer)) {
        POINT pt;
        GetCursorPos(&pt);
        ScreenToClient(hwnd, &pt);
        if (!PtInRect(&tool_rect, pt)) HideTool();
      }
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_PANE_NOTIFY: SendMessageW(GetParent(hwnd), msg, wp, lp); return 0;
    case WM_PANE_BUSY:
      // The timer starts before the animation shows and stops only after it is hidden.
      if (wp == kBusyShow) {
        flash.StartAnimation();
        flash.ShowWindow(true, true);
      } else {
        flash.ShowWindow(false);
        flash.StopAnimation();
      }
      return 0;
    default: return 0;
  }
}

}  // namespace npzr
