#pragma once
// Where the on-screen text box goes in a picture, by corner mode.
#include "platform/gdi/gdi.h"

// A w x h box in a picture_w x picture_h picture: mode 1 top left, 2 top
// right, 3 bottom left, 4 bottom right (x, y from that corner; a negative one
// puts the box a twentieth of the picture in), any other mode top left.
RECT PlaceOsdText(int mode, int x, int y, int w, int h, int picture_w, int picture_h);
