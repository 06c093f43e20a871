// The one bounded copy: what fits is copied whole; what does not is refused
// (field untouched) or cut, as the caller asked; never a byte past the field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/runtime/bounded_copy.h"

namespace {

TEST(BoundedCopy, RefuseOrTruncate) {
  struct Case {
    const char* text;
    CopyOverflow overflow;
    bool fits;
    const char* field_after;
  } cases[] = {
      {"abc", CopyOverflow::kRefuse, true, "abc"},
      {"abc", CopyOverflow::kTruncate, true, "abc"},
      {"abcdefg", CopyOverflow::kRefuse, true, "abcdefg"},  // 7 + NUL: exactly the field
      {"abcdefgh", CopyOverflow::kRefuse, false, "old"},
      {"abcdefgh", CopyOverflow::kTruncate, false, "abcdefg"},
      {"", CopyOverflow::kRefuse, true, ""},
      {nullptr, CopyOverflow::kRefuse, true, ""},
      {nullptr, CopyOverflow::kTruncate, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    char buffer[10];
    std::memset(buffer, 'G', sizeof buffer);
    std::strcpy(buffer, "old");
    char* field = buffer;  // 8 bytes; the last two of the buffer guard it
    EXPECT_EQ(bounded_copy(field, 8, c.text, c.overflow), c.fits);
    EXPECT_STREQ(field, c.field_after);
    EXPECT_EQ(buffer[8], 'G');
    EXPECT_EQ(buffer[9], 'G');
  }
}

TEST(BoundedCopy, NoFieldNothingWritten) {
  char field[4] = {'x', 'x', 'x', 'x'};
  EXPECT_FALSE(bounded_copy(field, 0, "a", CopyOverflow::kTruncate));
  EXPECT_EQ(field[0], 'x');
  EXPECT_FALSE(bounded_copy(nullptr, 4, "a", CopyOverflow::kTruncate));
}

TEST(BoundedCopy, OverlappingSourceIsCopiedAsItWas) {
  char field[16] = "..abcdef";
  EXPECT_TRUE(bounded_copy(field, sizeof field, field + 2, CopyOverflow::kRefuse));
  EXPECT_STREQ(field, "abcdef");
}

}  // namespace
