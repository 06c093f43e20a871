#pragma once
// The panel inside a pane, into which the video is drawn; it holds the tool
// bar shown while the pointer is over its bottom strip and the busy animation.
#include "plugin/panes/video_flash.h"
#include "plugin/panes/video_tool.h"
#include "plugin/panes/window_wnd.h"

namespace npzr {

class CVideoPannel : public CCommonWnd {
 public:
  static constexpr UINT_PTR kHoverTimerId = 2001;
  static constexpr UINT kHoverPeriodMs = 50;


  int index = 0;
  CVideoTool tool;
  CVideoFlash flash;
  int hover_timer = -1;
  RECT tool_rect{};

 protected:
  LRESULT HandleOwnMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void HideTool();
};

}  // namespace npzr
