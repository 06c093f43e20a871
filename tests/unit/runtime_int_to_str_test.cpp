/*
 * Checks that IntToStr renders ints as decimal text, including zero, negative values and both
 * INT_MAX and INT_MIN.
 */
#include "sdk/runtime/int_to_str.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(IntToStrTest, DecimalText) {
  const struct { int value; const char* text; } cases[] = {
      {0, "0"}, {7, "7"}, {-7, "-7"}, {73733, "73733"}, {-1024, "-1024"},
      {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
  for (const auto& c : cases) EXPECT_EQ(IntToStr(c.value), c.text);
}

}  // namespace
