#pragma once
// Messages and colours the panes, the grid and the plug-in window share.
#include "platform/w32lite/winuser.h"

namespace npzr {

// A pane was pressed (wParam: the pane object), sent to the pane's parent.
constexpr UINT WM_PANE_CLICKED = 0x8B0;
// A pane was double-clicked (wParam: the pane object).
constexpr UINT WM_PANE_DBLCLICKED = 0x8B1;
// Busy animation of a pane's panel: wParam 5 shows it, anything else hides it.
constexpr UINT WM_PANE_BUSY = 0x8B2;
constexpr WPARAM kBusyShow = 5;
// A tool bar's button acted; from the grid on: wParam the pane index, lParam
// the action (0 a click, 205 the close button).
constexpr UINT WM_PANE_NOTIFY = 0x0C98;
constexpr LPARAM kPaneActionClick = 0;
constexpr LPARAM kPaneActionClose = 205;

constexpr int kGridPanes = 16;

constexpr COLORREF kPaneBackground = 0x494540;
constexpr COLORREF kBorderSelected = 0xFAC87B;
constexpr COLORREF kBorderNormal = 0x696964;

constexpr DWORD kPaneStyle = 0x5200000B;     // grid panes and panels
constexpr DWORD kOverlayStyle = 0x5000000B;  // tool bar, busy animation, grid, playback pane

}  // namespace npzr
