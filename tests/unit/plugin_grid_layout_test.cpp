// The grid's arithmetic: every count's cells in units, and the pages of every
// count from 1 to 16.
#include <gtest/gtest.h>

#include <vector>

#include "plugin/panes/grid_layout.h"

namespace {

struct Units {
  int l, t, r, b;
};

struct LayoutCase {
  int n;
  int k;
  std::vector<Units> cells;  // empty: a row-major k x k grid
};

// Checked on a client area of k * 60 by k * 40 pixels, so units are 60 x 40.
TEST(GridLayout, CellsOfEveryCountWithALayout) {
  const LayoutCase cases[] = {
      {1, 1, {}},
      {4, 2, {}},
      {9, 3, {}},
      {16, 4, {}},
      {6, 3, {{0, 0, 2, 2}, {2, 0, 3, 1}, {2, 1, 3, 2}, {0, 2, 1, 3}, {1, 2, 2, 3}, {2, 2, 3, 3}}},
      {8, 4, {{0, 0, 3, 3}, {3, 0, 4, 1}, {3, 1, 4, 2}, {3, 2, 4, 3},
              {0, 3, 1, 4}, {1, 3, 2, 4}, {2, 3, 3, 4}, {3, 3, 4, 4}}},
      {10, 4, {{0, 0, 2, 2}, {2, 0, 4, 2}, {0, 2, 1, 3}, {1, 2, 2, 3}, {2, 2, 3, 3},
               {3, 2, 4, 3}, {0, 3, 1, 4}, {1, 3, 2, 4}, {2, 3, 3, 4}, {3, 3, 4, 4}}},
      {13, 4, {{0, 0, 1, 1}, {1, 0, 2, 1}, {2, 0, 3, 1}, {3, 0, 4, 1}, {0, 1, 1, 2},
               {0, 2, 1, 3}, {3, 1, 4, 2}, {3, 2, 4, 3}, {0, 3, 1, 4}, {1, 3, 2, 4},
               {2, 3, 3, 4}, {3, 3, 4, 4}, {1, 1, 3, 3}}},
  };
  for (const LayoutCase& c : cases) {
    EXPECT_EQ(npzr::GridUnits(c.n), c.k) << c.n;
    RECT cells[16];
    for (RECT& r : cells) r = RECT{-1, -1, -1, -1};
    // A remainder of k - 1 pixels stays uncovered.
    ASSERT_TRUE(npzr::CalcCells(c.n, c.k * 61 - 1, c.k * 41 - 1, cells)) << c.n;
    for (int i = 0; i < c.n; ++i) {
      const Units u = c.cells.empty() ? Units{i % c.k, i / c.k, i % c.k + 1, i / c.k + 1}
                                      : c.cells[static_cast<size_t>(i)];
      EXPECT_EQ(cells[i].left, u.l * 60) << c.n << " cell " << i;
      EXPECT_EQ(cells[i].top, u.t * 40) << c.n << " cell " << i;
      EXPECT_EQ(cells[i].right, u.r * 60) << c.n << " cell " << i;
      EXPECT_EQ(cells[i].bottom, u.b * 40) << c.n << " cell " << i;
    }
    for (int i = c.n; i < 16; ++i) EXPECT_EQ(cells[i].left, -1) << c.n << " wrote cell " << i;
  }
}

TEST(GridLayout, CountsWithoutALayoutWriteNothing) {
  for (int n : {-1, 0, 2, 3, 5, 7, 11, 12, 14, 15, 17, 25, 36, 64, 1000}) {
    RECT cells[16];
    for (RECT& r : cells) r = RECT{-1, -1, -1, -1};
    EXPECT_FALSE(npzr::CalcCells(n, 800, 600, cells)) << n;
    for (const RECT& r : cells) EXPECT_EQ(r.left, -1) << n;
  }
  // The larger square grids exist, but not within 16 panes.
  EXPECT_EQ(npzr::GridUnits(25), 5);
  EXPECT_EQ(npzr::GridUnits(64), 8);
}

TEST(GridLayout, PageStartsAndTheLastPageEndsAtPane15) {
  struct Case {
    int n, page, start;
  };
  const Case cases[] = {{4, 0, 0},  {4, 3, 12}, {4, 4, 12}, {6, 1, 6},  {6, 2, 10},
                        {9, 1, 7},  {9, 5, 7},  {13, 1, 3}, {16, 0, 0}, {16, 1, 0},
                        {1, 15, 15}, {1, 16, 15}, {5, 2, 10}, {5, 3, 11}};
  for (const Case& c : cases)
    EXPECT_EQ(npzr::PageStartIndex(c.n, c.page), c.start) << c.n << " page " << c.page;
}

// For every count from 1 to 16 and every pane, the page found is the first
// one whose panes include it.
TEST(GridLayout, PageOfEveryIndexIsTheFirstThatShowsIt) {
  for (int n = 1; n <= 16; ++n) {
    for (int i = 0; i < 16; ++i) {
      const int p = npzr::PageOfIndex(n, i);
      const int s = npzr::PageStartIndex(n, p);
      EXPECT_TRUE(i >= s && i < s + n) << "n " << n << " index " << i << " page " << p;
      for (int q = 0; q < p; ++q) {
        const int sq = npzr::PageStartIndex(n, q);
        EXPECT_FALSE(i >= sq && i < sq + n) << "n " << n << " index " << i << " earlier " << q;
      }
    }
  }
  // The examples: 6 pictures, pane 13 on page 2 (panes 10..15); 9 pictures,
  // pane 12 on page 1 (panes 7..15).
  EXPECT_EQ(npzr::PageOfIndex(6, 13), 2);
  EXPECT_EQ(npzr::PageStartIndex(6, 2), 10);
  EXPECT_EQ(npzr::PageOfIndex(9, 12), 1);
  EXPECT_EQ(npzr::PageStartIndex(9, 1), 7);
  // Counts and indexes that name no pane end the search with page 0.
  EXPECT_EQ(npzr::PageOfIndex(0, 3), 0);
  EXPECT_EQ(npzr::PageOfIndex(4, 63), 0);
  EXPECT_EQ(npzr::PageOfIndex(4, -1), 0);
  EXPECT_EQ(npzr::PageOfIndex(100, 3), 0);
}

}  // namespace
