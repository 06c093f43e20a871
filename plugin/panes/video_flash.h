#pragma once
// The busy animation: twelve fading spokes turning 30 degrees per tick.
#include "platform/gdiplus/graphics.h"
#include "plugin/panes/window_wnd.h"

namespace npzr {

double DegToRad(double degrees);

class CVideoFlash : public CWindowWnd {
 public:
  static constexpr UINT_PTR kTimerId = 1;
  static constexpr UINT kPeriodMs = 60;

  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnFinalMessage(HWND hwnd) override;
  void StartAnimation();
  void StopAnimation();

  int alpha = 255;
  int angle = 0;
  Gdiplus::ARGB color = 0xFF32CD32;
  int timer = -1;

 private:
  void Paint();
};

}  // namespace npzr
