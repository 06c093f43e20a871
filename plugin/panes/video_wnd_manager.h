#pragma once
// The grid window "VideoManager": 16 panes laid out for a picture count,
// paged, one of them selected; a double-click shows the selected pane alone.
#include "plugin/panes/pane_messages.h"
#include "plugin/panes/video_wnd.h"
#include "plugin/panes/window_wnd.h"

namespace npzr {

class CVideoWndManger : public CCommonWnd {
 public:
  CVideoWndManger() = default;
  ~CVideoWndManger() override;

  void OnFinalMessage(HWND hwnd) override;

  // 1 when the layout changed or was already that one; 0 for a count without
  // a layout, which leaves the grid as it is.
  int SetPicNum(int n);
  int GetPicNum() const { return pic_num; }
  int GetCurPicIndex() const { return cur_index; }
  void EnableDoubleClick(int flag) { dblclick_enabled = flag; }
  // Both ignore an index that names no pane (nothing posted, null window).
  void PostToPane(int index, WPARAM value);
  HWND GetPaneVideoHwnd(int index) const;
  int IndexOf(const CVideoWnd* pane) const;
  int ShowPage(int n, int p);
  void CalcLayout(int n);
  void HideAllPanes();
  void Relayout();
  // A new grid window starts as the first one did: 4 pictures, page 0, pane
  // 0 selected, double-click on.
  void ResetLayout();

  CVideoWnd* panes[kGridPanes] = {};
  CVideoWnd* selected = nullptr;
  int pic_num = 4;
  int saved_pic_num = 4;
  int page = 0;
  int saved_page = 0;
  int cur_index = 0;
  RECT cells[kGridPanes] = {};
  HWND notify_wnd = 0;
  int dblclick_enabled = 1;

 protected:
  LRESULT HandleOwnMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void CreatePanes();
  void Select(CVideoWnd* pane);
  void HidePage(int n, int p);
  void ToggleFullView();
  void DeletePanes();
};

}  // namespace npzr
