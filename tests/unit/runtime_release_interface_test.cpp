/*
 * Checks that ReleaseInterface calls Release, returns its count, nulls the pointer, and returns 0
 * for a null pointer or a null address.
 */
#include "sdk/runtime/release_interface.h"

#include <gtest/gtest.h>

namespace {

struct Counted {
  ULONG refs = 2;
  ULONG Release() { return --refs; }
};

TEST(ReleaseInterfaceTest, ReleasesAndClears) {
  Counted object;
  Counted* pointer = &object;
  EXPECT_EQ(ReleaseInterface(&pointer), 1u);
  EXPECT_EQ(pointer, nullptr);
  EXPECT_EQ(object.refs, 1u);
  EXPECT_EQ(ReleaseInterface(&pointer), 0u);  // already null: nothing released
  EXPECT_EQ(object.refs, 1u);
  EXPECT_EQ(ReleaseInterface<Counted>(nullptr), 0u);
}

}  // namespace
