/*
 * Turns a picture count into pane rectangles and pages for a grid of at most 16 panes. GridUnits
 * gives the side of the square grid; the 6, 8, 10 and 13 layouts come from tables of cells in grid
 * units, some larger than one unit, and every other count is filled row by row. Pages advance by
 * pic_num panes, and a page that would run past the 16th pane is pulled back to end on it.
 */
#include "plugin/panes/grid_layout.h"

namespace npzr {
namespace {
struct UnitCell {
  int l, t, r, b;
};
constexpr int kCells = 16;

const UnitCell kSix[] = {{0, 0, 2, 2}, {2, 0, 3, 1}, {2, 1, 3, 2},
                         {0, 2, 1, 3}, {1, 2, 2, 3}, {2, 2, 3, 3}};
const UnitCell kEight[] = {{0, 0, 3, 3}, {3, 0, 4, 1}, {3, 1, 4, 2}, {3, 2, 4, 3},
                           {0, 3, 1, 4}, {1, 3, 2, 4}, {2, 3, 3, 4}, {3, 3, 4, 4}};
const UnitCell kTen[] = {{0, 0, 2, 2}, {2, 0, 4, 2}, {0, 2, 1, 3}, {1, 2, 2, 3}, {2, 2, 3, 3},
                         {3, 2, 4, 3}, {0, 3, 1, 4}, {1, 3, 2, 4}, {2, 3, 3, 4}, {3, 3, 4, 4}};
const UnitCell kThirteen[] = {{0, 0, 1, 1}, {1, 0, 2, 1}, {2, 0, 3, 1}, {3, 0, 4, 1}, {0, 1, 1, 2},
                              {0, 2, 1, 3}, {3, 1, 4, 2}, {3, 2, 4, 3}, {0, 3, 1, 4}, {1, 3, 2, 4},
                              {2, 3, 3, 4}, {3, 3, 4, 4}, {1, 1, 3, 3}};
}  // namespace

int GridUnits(int pic_num) {
  switch (pic_num) {
    case 1: return 1;
    case 4: return 2;
    case 6:
    case 9: return 3;
    case 8:
    case 10:
    case 13:
    case 16: return 4;
    case 25: return 5;
    case 36: return 6;
    case 64: return 8;
    default: return 0;
  }
}

bool CalcCells(int pic_num, int width, int height, RECT cells[16]) {
  const int k = GridUnits(pic_num);
  if (k == 0 || pic_num > kCells) return false;
  const int w = width / k, h = height / k;
  auto put = [&](int i, const UnitCell& u) {
    cells[i] = RECT{u.l * w, u.t * h, u.r * w, u.b * h};
  };
  const UnitCell* table = nullptr;
  switch (pic_num) {
    case 6: table = kSix; break;
    case 8: table = kEight; break;
    case 10: table = kTen; break;
    case 13: table = kThirteen; break;
    default: break;
  }
  for (int i = 0; i < pic_num; ++i)
    put(i, table ? table[i] : UnitCell{i % k, i / k, i % k + 1, i / k + 1});
  return true;
}

int PageStartIndex(int pic_num, int page) {
  // E.g. 6 pictures: page 1 starts at 6, but page 2 would end at 18, so it starts at 10 and shows
  // panes 10 to 15.
  return pic_num + pic_num * page <= kCells ? pic_num * page : kCells - pic_num;
}

int PageOfIndex(int pic_num, int index) {
  // Without this a count of 0 would never end the loop, since 0 * page never exceeds 16.
  if (pic_num < 1) return 0;
  for (int page = 0; pic_num * page <= kCells; ++page) {
    const int start = PageStartIndex(pic_num, page);
    if (index >= start && index < start + pic_num) return page;
  }
  return 0;
}

}  // namespace npzr
