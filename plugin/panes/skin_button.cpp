/*
 * Drives a four-frame image button: the mouse handlers move state between normal, hover and
 * pressed, and Draw copies the frame at state times frame_width from the strip. Init must run
 * first, since it reads the strip to set the frame size; Draw then reloads the image on every
 * call. The button posts its message, with the pointer position as lParam, on press or on release
 * as post_on_down chooses.
 */
#include "plugin/panes/skin_button.h"

#include "platform/gdiplus/graphics.h"
#include "plugin/panes/gdi_image.h"
#include "plugin/panes/window_wnd.h"

namespace npzr {
namespace {
const WCHAR kPngType[] = u"PNG";
constexpr float kDimmedAlpha = 0.6f;
}  // namespace

void CSkinDcButton::Init(int id, HWND notify, UINT message, WPARAM wp, int dim, int on_down) {
  image_id = id;
  notify_wnd = notify;
  msg = message;
  wparam = wp;
  dim_normal = dim;
  post_on_down = on_down;
  CGDIImageEx img;
  if (img.LoadFromResource(image_id, kPngType, GetModuleInstance())) {
    frame_width = static_cast<int>(img.image->GetWidth()) / 4;
    frame_height = static_cast<int>(img.image->GetHeight());
  }
}

void CSkinDcButton::SetRect(int left, int top, int right, int bottom) {
  rect = RECT{left, top, right, bottom};
}

bool CSkinDcButton::Inside(int x, int y) const { return PtInRect(&rect, POINT{x, y}) != FALSE; }

void CSkinDcButton::Post(int x, int y) {
  PostMessageW(notify_wnd, msg, wparam, MAKELPARAM(x, y));
}

void CSkinDcButton::OnMouseMove(int x, int y) {
  if (!enabled) return;
  // Moving out sets kNormal even while held, and moving back in while held leaves it there until
  // release.
  if (!Inside(x, y))
    state = kNormal;
  else if (!pressed)
    state = kHover;
}

void CSkinDcButton::OnLButtonDown(int x, int y) {
  if (!enabled || !Inside(x, y)) return;
  state = kPressed;
  pressed = 1;
  if (post_on_down) Post(x, y);
}

void CSkinDcButton::OnLButtonUp(int x, int y) {
  if (!enabled) return;
  if (Inside(x, y) && pressed) {
    state = kHover;
    if (!post_on_down) Post(x, y);
  }
  // Cleared on any release, so with post_on_down 0 a press dragged out and released elsewhere
  // posts nothing.
  pressed = 0;
}

void CSkinDcButton::Draw(HDC dc) {
  if (style != kImageStyle) return;
  if (!enabled) state = kDisabled;
  if (!image_id) return;
  CGDIImageEx img;
  if (!img.LoadFromResource(image_id, kPngType, GetModuleInstance()) || frame_width <= 0 ||
      frame_height <= 0)
    return;
  Gdiplus::ColorMatrix matrix{};
  for (int i = 0; i < 5; ++i) matrix.m[i][i] = 1.0f;
  // Identity matrix except alpha, scaled to 0.6 only for a dimmed button at rest.
  matrix.m[3][3] = dim_normal && state == kNormal ? kDimmedAlpha : 1.0f;
  Gdiplus::ImageAttributes attributes;
  attributes.SetColorMatrix(&matrix);
  Gdiplus::Graphics g(dc);
  g.DrawImage(img.image,
              Gdiplus::Rect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top),
              state * frame_width, 0, frame_width, frame_height, Gdiplus::UnitPixel, &attributes);
}

}  // namespace npzr
