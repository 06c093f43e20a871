#pragma once
// A button drawn from a PNG strip of four states (normal, hover, pressed,
// disabled) that posts a message when it is clicked.
#include "platform/w32lite/winuser.h"

namespace npzr {

class CSkinDcButton {
 public:
  enum State { kNormal = 0, kHover = 1, kPressed = 2, kDisabled = 3 };
  static constexpr int kImageStyle = 5;

  CSkinDcButton() = default;
  virtual ~CSkinDcButton() = default;

  void Init(int image_id, HWND notify_wnd, UINT msg, WPARAM wparam, int dim_normal,
            int post_on_down);
  void SetRect(int left, int top, int right, int bottom);
  void Draw(HDC dc);
  void OnMouseMove(int x, int y);
  void OnLButtonDown(int x, int y);
  void OnLButtonUp(int x, int y);

  HWND notify_wnd = 0;
  UINT msg = 0;
  WPARAM wparam = 0;
  RECT rect{};
  int state = kNormal;
  int enabled = 1;
  int pressed = 0;
  int style = kImageStyle;
  int image_id = 0;
  int frame_width = 0, frame_height = 0;
  int dim_normal = 0;
  int post_on_down = 0;

 private:
  bool Inside(int x, int y) const;
  void Post(int x, int y);
};

}  // namespace npzr
