// Turning page arguments into integers and texts, and the version check.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "plugin/script_args.h"

namespace {

// The length n, not a terminating NUL, marks where the text ends, which the cut-by-length and
// null-string cases below rely on.
NPVariant Str(const char* s, uint32_t n) {
  NPVariant v;
  STRINGN_TO_NPVARIANT(s, n, v);
  return v;
}
NPVariant Dbl(double d) {
  NPVariant v;
  DOUBLE_TO_NPVARIANT(d, v);
  return v;
}
NPVariant Int(int32_t i) {
  NPVariant v;
  INT32_TO_NPVARIANT(i, v);
  return v;
}

// The expected values set the rules: true gives 1, void and null give 0, doubles truncate toward
// zero, doubles outside int32 and NaN give INT32_MIN, and strings are read as a leading integer
// after spaces with trailing text ignored. A string with no digits gives 0, and one too large for
// int32 gives INT32_MIN. For example "123456" with length 2 reads only "12".
TEST(PluginArgs, IntegersFromEveryVariantType) {
  NPVariant vvoid, vnull, vtrue;
  VOID_TO_NPVARIANT(vvoid);
  NULL_TO_NPVARIANT(vnull);
  BOOLEAN_TO_NPVARIANT(true, vtrue);
  struct Case {
    const char* what;
    NPVariant v;
    int32_t want;
  };
  const Case cases[] = {
      {"void", vvoid, 0},
      {"null", vnull, 0},
      {"true", vtrue, 1},
      {"int", Int(-7), -7},
      {"2.9", Dbl(2.9), 2},
      {"-2.9", Dbl(-2.9), -2},
      {"2^31", Dbl(2147483648.0), INT32_MIN},
      {"-2^31-1", Dbl(-2147483649.0), INT32_MIN},
      {"NaN", Dbl(std::numeric_limits<double>::quiet_NaN()), INT32_MIN},
      {"string 42abc", Str("42abc", 5), 42},
      {"string  -5", Str(" -5", 3), -5},
      {"string abc", Str("abc", 3), 0},
      {"string cut by its length", Str("123456", 2), 12},
      {"string beyond int32", Str("99999999999", 11), INT32_MIN},
      {"null string", Str(nullptr, 0), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(npzr::NPVariantToInt(c.v), c.want) << c.what;
}

// An 8-byte buffer holds at most 7 characters plus the NUL, so "abcdefghij" comes back as
// "abcdefg". An empty string, an int and a double all give nullptr rather than an empty text.
TEST(PluginArgs, TextsAreCutToTheBufferAndOnlyStringsHaveOne) {
  char buf[8];
  EXPECT_STREQ(npzr::NPVariantToText(Str("abc", 3), buf, sizeof buf), "abc");
  EXPECT_STREQ(npzr::NPVariantToText(Str("abcdefghij", 10), buf, sizeof buf), "abcdefg");
  // The page's string need not end in a NUL: the length bounds the copy.
  EXPECT_STREQ(npzr::NPVariantToText(Str("abcXYZ", 3), buf, sizeof buf), "abc");
  EXPECT_EQ(npzr::NPVariantToText(Str("", 0), buf, sizeof buf), nullptr);
  EXPECT_EQ(npzr::NPVariantToText(Int(5), buf, sizeof buf), nullptr);
  EXPECT_EQ(npzr::NPVariantToText(Dbl(1.5), buf, sizeof buf), nullptr);
}

TEST(PluginArgs, CheckPluginVersion) {
  struct Case {
    const char* text;
    bool want;
  };
  const Case cases[] = {
      {"<npZarvo.dll>1,0,0,3<", true},
      {"<npZarvo.dll>1,0,0,4<", false},
      {"x<npZarvo.dll> 1,0,1,0", false},
      {"<npZarvo.dll>0,0,256,0</npZarvo.dll>", true},  // 256 overlaps its neighbour: 65536
      {"<npZarvo.dll>   1,0,0,2<end>", true},
      {"<npZarvo.dll>1<", true},                       // 1.0.0.0
      {"<npZarvo.dll>2<", false},                      // 2.0.0.0
      {"<npZarvo.dll>0,9<", true},
      {"no tag at all", true},                         // missing numbers count as 0
      {"", true},
      {nullptr, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(npzr::CheckPluginVersion(c.text), c.want) << (c.text ? c.text : "(null)");
}

// The value starts after any spaces that follow the tag and stops at the next '<' or at the end of
// the text, keeping inner spaces as in "v 1". A tag that is absent gives an empty string.
TEST(PluginArgs, TagValueRunsToTheNextBracket) {
  EXPECT_EQ(npzr::GetTagValue("a<t>  v 1<b>", "<t>"), "v 1");
  EXPECT_EQ(npzr::GetTagValue("a<t>v", "<t>"), "v");
  EXPECT_EQ(npzr::GetTagValue("a<u>v", "<t>"), "");
}

}  // namespace
