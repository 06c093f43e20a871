/*
 * Computes the rectangle of a w by h text box inside a picture from a corner mode and an offset,
 * falling back to a margin of one twentieth of the picture size when either offset is negative.
 */
#include "media/d3d/osd_place.h"

RECT PlaceOsdText(int mode, int x, int y, int w, int h, int picture_w, int picture_h) {
  const int W = picture_w, H = picture_h;
  const bool given = x >= 0 && y >= 0;
  int left = W / 20, top = H / 20;
  switch (mode) {
    case 1:
      if (given) left = x, top = y;
      break;
    case 2:
      // Right-hand modes measure x from the right edge: with W = 1920 and w = 200 and no offset,
      // left = 1920 - 96 - 200 = 1624.
      left = given ? W - x - w : W - W / 20 - w;
      top = given ? y : H / 20;
      break;
    case 3:
      left = given ? x : W / 20;
      top = given ? H - h - y : H - H / 20 - h;
      break;
    case 4:
      left = given ? W - x - w : W - W / 20 - w;
      top = given ? H - h - y : H - H / 20 - h;
      break;
    default:
      break;
  }
  RECT r;
  r.left = left;
  r.top = top;
  r.right = left + w;
  r.bottom = top + h;
  return r;
}
