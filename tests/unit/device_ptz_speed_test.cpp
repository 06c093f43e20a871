// The PTZ speed mapping from the application's 0..100 into a node's range.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/device/device.h"

namespace {

struct Case {
  double v, min, max, want;
};

TEST(PtzSpeedToRange, Table) {
  const std::vector<Case> cases = {
      // Not moving (999) and anything from 900 up stay as they are.
      {999, 0, 1, 999},
      {900, -1, 1, 900},
      {899, 0, 0, 899 * 2.0 / 100 - 1},
      // No range known: 0..100 onto -1..1, so 50 gives 0.
      {50, 0, 0, 0},
      {100, 0, 0, 1},
      {0, 0, 0, -1},
      {25, 0.00001, -0.00001, -0.5},
      // A range starting below 1.
      {50, 0, 1, 0.5},
      {100, 0, 1, 1},
      {0, 0, 1, 0},
      {50, -1, 1, 0},
      {75, -1, 1, 0.5},
      {50, 0.5, 2.5, 1.5},
      // A range starting at 1 or more: the span scaled, less 1 when above 1.
      {50, 1, 9, 3},
      {10, 1, 9, 0.8},
      {25, 1, 5, 1},
      {100, 2, 3, 1},
      {0, 1, 8, 0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(ptz_speed_to_range(c.v, c.min, c.max), c.want)
        << "v " << c.v << " range " << c.min << ".." << c.max;
}

}  // namespace
