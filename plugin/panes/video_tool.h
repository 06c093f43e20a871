#pragma once
// The tool bar along the bottom of a pane's panel: a framed, shaded strip with
// the close button at its right end.
#include "plugin/panes/skin_button.h"
#include "plugin/panes/window_wnd.h"

namespace npzr {

constexpr int kCloseStripId = 3001;

class CVideoTool : public CCommonWnd {
 public:

  RECT button_rect{};
  CSkinDcButton button;

 protected:
  LRESULT HandleOwnMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void Paint();
};

}  // namespace npzr
