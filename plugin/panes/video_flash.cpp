/*
 * A busy indicator window: a timer turns angle by 30 degrees per tick and forces a repaint, and
 * Paint draws twelve round-capped spokes, 30 degrees apart and each fainter than the one before,
 * into an off-screen bitmap before copying it to the window. StartAnimation and StopAnimation own
 * the timer, and timer holds -1 whenever none is set, which WM_TIMER checks before acting.
 */
#include "plugin/panes/video_flash.h"

#include <cmath>

namespace npzr {
namespace {
constexpr Gdiplus::ARGB kFlashBackground = 0xFF404449;
constexpr int kSpokes = 12;
constexpr int kAlphaStep = 14;
}  // namespace

// Multiplies by pi / 180.
double DegToRad(double degrees) { return degrees * 0.017453292519943295; }

void CVideoFlash::StartAnimation() {
  // A running timer is left as is, so repeated starts never set a second one.
  if (timer != -1) return;
  if (SetTimer(hwnd, kTimerId, kPeriodMs, nullptr)) timer = static_cast<int>(kTimerId);
}

void CVideoFlash::StopAnimation() {
  KillTimer(hwnd, kTimerId);
  timer = -1;
}

void CVideoFlash::OnFinalMessage(HWND wnd) {
  if (timer != -1) KillTimer(wnd, kTimerId);
  timer = -1;
}

void CVideoFlash::Paint() {
  WindowPaint paint(hwnd);
  if (!paint.dc) return;
  const RECT& rc = paint.client;
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  const float cx = static_cast<float>((rc.left + rc.right) / 2);
  const float cy = static_cast<float>((rc.top + rc.bottom) / 2);
  // Spokes run inward from r to r / 1.5; e.g. an 80-pixel-wide window gives r 26, spokes from 26
  // to about 17.3, and pens 5 wide.
  const int r = w / 3;
  const float pen_width = static_cast<float>(w / 15);
  // Drawn off-screen, then copied in one go.
  Gdiplus::Bitmap frame(w, h, Gdiplus::PixelFormat32bppARGB);
  if (frame.GetLastStatus() == Gdiplus::Ok) {
    Gdiplus::Graphics g(&frame);
    g.SetInterpolationMode(Gdiplus::InterpolationModeHighQuality);
    g.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
    g.Clear(Gdiplus::Color(kFlashBackground));
    const Gdiplus::Color back(kFlashBackground);
    Gdiplus::Pen ring(back, pen_width);
    Gdiplus::SolidBrush fill(back);
    const float d = static_cast<float>(2 * r + 8);
    g.DrawEllipse(&ring, cx - r - 4, cy - r - 4, d, d);
    g.FillEllipse(&fill, cx - r - 4, cy - r - 4, d, d);
    for (int k = 0; k < kSpokes; ++k) {
      const double theta = DegToRad(angle + 30.0 * k);
      // With alpha 255 the first spoke gets 241 and the twelfth 87, so at that alpha every value
      // fits the BYTE cast.
      const int a = alpha - kAlphaStep * (k + 1);
      Gdiplus::Pen pen(Gdiplus::Color(static_cast<BYTE>(a), static_cast<BYTE>(color >> 16),
                                      static_cast<BYTE>(color >> 8), static_cast<BYTE>(color)),
                       pen_width);
      pen.SetStartCap(Gdiplus::LineCapRound);
      pen.SetEndCap(Gdiplus::LineCapRound);
      const double c = std::cos(theta), s = std::sin(theta);
      g.DrawLine(&pen, static_cast<float>(cx + r * c), static_cast<float>(cy + r * s),
                 static_cast<float>(cx + r / 1.5 * c), static_cast<float>(cy + r / 1.5 * s));
    }
    Gdiplus::Graphics screen(paint.dc);
    screen.DrawImage(&frame, 0, 0);
  }
}

LRESULT CVideoFlash::HandleMessage(UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_CREATE:
      color = 0xFF32CD32;
      alpha = 255;
      angle = 0;
      timer = -1;
      return 0;
    case WM_TIMER:
      if (timer != -1 && wp == static_cast<WPARAM>(timer)) {
        // Angle runs 0, 30, ... 330, 360 and then back to 0.
        angle = angle < 360 ? angle + 30 : 0;
        InvalidateRect(hwnd, nullptr, FALSE);
        UpdateWindow(hwnd);
      }
      return 0;
    case WM_PAINT: Paint(); return 1;
    case WM_SIZE:
    case WM_ERASEBKGND:
    case WM_SETCURSOR:
    case WM_MOUSEHOVER: return 1;
    default: return 0;
  }
}

}  // namespace npzr
