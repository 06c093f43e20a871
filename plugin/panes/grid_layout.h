#pragma once
// The grid's arithmetic: the cells of each picture count and the pages.
#include "platform/win32/windef.h"

namespace npzr {

// Units per side of the square grid a picture count divides the area into;
// 0 for a count without a layout.
int GridUnits(int pic_num);
// Writes the cells of `pic_num` pictures for a client area of width x height
// into cells[0 .. pic_num-1]; false (nothing written) for a count without a
// layout the 16 cells can hold.
bool CalcCells(int pic_num, int width, int height, RECT cells[16]);
// First pane shown on page `page` with `pic_num` pictures.
int PageStartIndex(int pic_num, int page);
// The first page whose panes include `index`; 0 when none does.
int PageOfIndex(int pic_num, int index);

}  // namespace npzr
