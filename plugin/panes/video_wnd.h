#pragma once
// One video pane: a one-pixel border that shows selection around the panel
// the video is drawn into. Clicks, double-clicks and the tool bar's close
// button go up to the pane's parent.
#include "plugin/panes/video_pannel.h"
#include "plugin/panes/window_wnd.h"

namespace npzr {

class CVideoWnd : public CCommonWnd {
 public:
  // Stores the flag and repaints the border only.
  void SetSelected(int flag);
  // Posts the busy message to the panel (5 shows the animation).
  void PostBusy(WPARAM value);
  // The pane's index, given to its panel as well.
  void SetIndex(int i);

  int index = 0;
  int selected = 0;
  CVideoPannel pannel;

 protected:
  LRESULT HandleOwnMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void Paint();
};

}  // namespace npzr
