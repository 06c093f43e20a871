/*
 * Owns the grid's pane objects: CreatePanes allocates one CVideoWnd per slot of panes when the
 * grid window gets WM_CREATE, and DeletePanes frees them when the window ends or the manager is
 * destroyed. Layout runs in two steps that share cells. CalcLayout fills one rectangle per picture
 * position from the client size, then ShowPage moves the panes of one page into those rectangles.
 * pic_num and page describe what is shown, while saved_pic_num and saved_page hold the
 * multi-picture layout that the single-pane view returns to. Messages from panes carry the pane
 * pointer; they change the selection and are passed on to notify_wnd.
 */
#include "plugin/panes/video_wnd_manager.h"

#include "plugin/panes/grid_layout.h"

namespace npzr {

CVideoWndManger::~CVideoWndManger() {
  // Cleared first, so nothing is forwarded to the notify window while the manager is being torn
  // down.
  notify_wnd = 0;
  // Panes still here belong to a window that was never destroyed; their
  // windows stop reaching them.
  DeletePanes();
}

// Each slot and selected are nulled, so IndexOf, PostToPane and GetPaneVideoHwnd then treat every
// index as naming no pane.
void CVideoWndManger::DeletePanes() {
  for (CVideoWnd*& pane : panes) {
    delete pane;
    pane = nullptr;
  }
  selected = nullptr;
}

void CVideoWndManger::OnFinalMessage(HWND) { DeletePanes(); }

// Panes are created with zero size; they get their place only when WM_SIZE runs Relayout. Pane 0
// starts selected, to match cur_index 0.
void CVideoWndManger::CreatePanes() {
  for (int i = 0; i < kGridPanes; ++i) {
    panes[i] = new CVideoWnd;
    panes[i]->SetIndex(i);
    panes[i]->Create(hwnd, u"ViewWnd", kPaneStyle, 0, 0, 0, 0, 0);
  }
  panes[0]->SetSelected(1);
  selected = panes[0];
  cur_index = 0;
}

// A null pane never matches, even against an empty slot, so the answer for null is always -1.
int CVideoWndManger::IndexOf(const CVideoWnd* pane) const {
  for (int i = 0; i < kGridPanes; ++i)
    if (pane && panes[i] == pane) return i;
  return -1;
}

// The pane must be non-null. Callers pass only pointers that IndexOf has found in panes.
void CVideoWndManger::Select(CVideoWnd* pane) {
  if (selected) selected->SetSelected(0);
  pane->SetSelected(1);
  selected = pane;
  cur_index = IndexOf(pane);
}

void CVideoWndManger::PostToPane(int index, WPARAM value) {
  if (index < 0 || index >= kGridPanes || !panes[index]) return;
  panes[index]->PostBusy(value);
}

HWND CVideoWndManger::GetPaneVideoHwnd(int index) const {
  if (index < 0 || index >= kGridPanes || !panes[index]) return 0;
  return panes[index]->pannel.hwnd;
}

void CVideoWndManger::CalcLayout(int n) {
  RECT rc{};
  GetClientRect(hwnd, &rc);
  CalcCells(n, rc.right - rc.left, rc.bottom - rc.top, cells);
}

void CVideoWndManger::HidePage(int n, int p) {
  const int start = PageStartIndex(n, p);
  for (int i = 0; i < n && start + i < kGridPanes; ++i)
    if (start + i >= 0 && panes[start + i]) panes[start + i]->ShowWindow(false);
}

// Any count other than 1 is remembered as the layout for the full view to return to. cells[i] is
// the i-th position of the page, and the pane shown there is start + i. The answer is always 1.
int CVideoWndManger::ShowPage(int n, int p) {
  if (n != 1) {
    saved_pic_num = n;
    saved_page = p;
  }
  const int start = PageStartIndex(n, p);
  for (int i = 0; i < n && i < kGridPanes && start + i < kGridPanes; ++i) {
    CVideoWnd* pane = start + i >= 0 ? panes[start + i] : nullptr;
    if (!pane) continue;
    pane->MoveWindow(cells[i]);
    pane->ShowWindow(true, true);
  }
  return 1;
}

void CVideoWndManger::HideAllPanes() {
  for (CVideoWnd* pane : panes)
    if (pane) pane->ShowWindow(false);
}

// Only the layout fields are reset; panes and selected are left untouched.
void CVideoWndManger::ResetLayout() {
  pic_num = saved_pic_num = 4;
  page = saved_page = 0;
  cur_index = 0;
  for (RECT& cell : cells) cell = RECT{};
  dblclick_enabled = 1;
}

void CVideoWndManger::Relayout() {
  CalcLayout(pic_num);
  ShowPage(pic_num, page);
}

int CVideoWndManger::SetPicNum(int n) {
  // The same count answers 1 without redoing the layout. A count with no grid layout, or more than
  // kGridPanes, answers 0 before anything is hidden.
  if (n == pic_num) return 1;
  if (GridUnits(n) == 0 || n > kGridPanes) return 0;
  HidePage(pic_num, page);
  pic_num = n;
  CalcLayout(n);
  // The page is the one that holds cur_index, so the selected pane stays visible after the count
  // changes.
  page = PageOfIndex(n, cur_index);
  ShowPage(n, page);
  return 1;
}

void CVideoWndManger::ToggleFullView() {
  // Into the full view: the current layout is saved, and the selected pane's index becomes the
  // page of the one-picture layout. Back out: the selected pane is hidden, and the saved count is
  // restored on the page that holds cur_index.
  if (pic_num != 1) {
    HidePage(pic_num, page);
    CalcLayout(1);
    saved_pic_num = pic_num;
    saved_page = page;
    pic_num = 1;
    page = cur_index;
    ShowPage(1, cur_index);
  } else {
    if (selected) selected->ShowWindow(false);
    CalcLayout(saved_pic_num);
    pic_num = saved_pic_num;
    page = PageOfIndex(pic_num, cur_index);
    ShowPage(pic_num, page);
  }
}

LRESULT CVideoWndManger::HandleOwnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: CreatePanes(); return 1;
    case WM_SIZE:
      // Every pane is hidden first, so panes left from an earlier page or count do not stay on
      // screen after the new layout.
      HideAllPanes();
      Relayout();
      return 1;
    case WM_PAINT: PaintBackground(hwnd, kPaneBackground); return 1;
    case WM_PANE_CLICKED:
    case WM_PANE_NOTIFY: {
      // wp carries the pane pointer. It is checked against panes, so a pointer that is not one of
      // this grid's panes is ignored.
      auto* pane = reinterpret_cast<CVideoWnd*>(wp);
      if (IndexOf(pane) < 0) return 0;
      Select(pane);
      if (notify_wnd)
        SendMessageW(notify_wnd, WM_PANE_NOTIFY, static_cast<WPARAM>(cur_index),
                     msg == WM_PANE_CLICKED ? kPaneActionClick : lp);
      return 0;
    }
    case WM_PANE_DBLCLICKED:
      // When double-click is disabled, the message is answered as handled and nothing changes.
      if (!dblclick_enabled) return 1;
      ToggleFullView();
      return 0;
    default: return 0;
  }
}

}  // namespace npzr
