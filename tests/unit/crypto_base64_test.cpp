#include "cloud/crypto/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Vector {
  const char* bytes;
  const char* text;
};

// RFC 4648, section 10.
const Vector kRfc4648[] = {
    {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesRfc4648Vectors) {
  for (const auto& v : kRfc4648) {
    char out[16];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(base64_encode(out, v.bytes, strlen(v.bytes)), int(strlen(v.text)));
    EXPECT_STREQ(out, v.text);
  }
}

TEST(Base64, DecodesRfc4648Vectors) {
  for (const auto& v : kRfc4648) {
    unsigned char out[16];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(base64_decode(out, sizeof out, v.text, strlen(v.text)), int(strlen(v.bytes)));
    EXPECT_STREQ(reinterpret_cast<char*>(out), v.bytes) << "text " << v.text;
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::vector<unsigned char> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<unsigned char>(255 - i);
  for (size_t len : {size_t(254), size_t(255), size_t(256)}) {
    std::string text(4 * ((len + 2) / 3) + 1, 'x');
    int chars = base64_encode(&text[0], bytes.data(), len);
    ASSERT_EQ(size_t(chars), 4 * ((len + 2) / 3));
    std::vector<unsigned char> back(len + 1);
    ASSERT_EQ(base64_decode(back.data(), back.size(), text.data(), size_t(chars)), int(len));
    EXPECT_EQ(0, memcmp(back.data(), bytes.data(), len));
    EXPECT_EQ(back[len], 0);
  }
}

// The capacity holds the bytes and the NUL; a byte that would leave no room
// for the NUL fails the decode.
TEST(Base64, DecodeCapacityCountsTheTerminator) {
  struct Case {
    const char* text;
    size_t capacity;
    int result;
  } cases[] = {
      {"Zm8=", 2, -1}, {"Zm8=", 3, 2},  {"Zm9v", 3, -1}, {"Zm9v", 4, 3},
      {"", 1, 0},      {"", 0, -1},     {"Zm9vYmFy", 6, -1}, {"Zm9vYmFy", 7, 6},
  };
  for (const auto& c : cases) {
    unsigned char out[16];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(base64_decode(out, c.capacity, c.text, strlen(c.text)), c.result)
        << c.text << " capacity " << c.capacity;
    // Nothing is ever written at or past the capacity.
    for (size_t i = c.capacity; i < sizeof out; ++i) EXPECT_EQ(out[i], 'x');
    if (c.result >= 0) {
      EXPECT_EQ(out[c.result], 0);
    }
  }
}

// Unpadded or cut texts, garbage and texts with padding in odd places are
// decoded into something, but never read past their length nor write past the
// capacity. The input sits in an exact-size heap block so that a sanitizer
// build catches any over-read.
TEST(Base64, OddAndGarbageTextsStayInsideTheirBuffers) {
  const std::string texts[] = {
      "Z", "Zm", "Zm9", "Zm9vY", "Zm9vYg", "Zm9vYmE", "====", "=", "**\x01\xff", "Zg==Zg",
      std::string("Zm\0v", 4), "A=A=", std::string(1001, '/'),
  };
  for (const auto& t : texts) {
    std::unique_ptr<char[]> exact(new char[t.size()]);
    memcpy(exact.get(), t.data(), t.size());
    size_t capacity = t.size() + 1;  // never fewer characters than bytes: enough
    std::unique_ptr<unsigned char[]> out(new unsigned char[capacity]);
    int n = base64_decode(out.get(), capacity, exact.get(), t.size());
    ASSERT_GE(n, 0) << t;
    EXPECT_LT(size_t(n), capacity);
    EXPECT_EQ(out[n], 0);
  }
}

TEST(Base64, UnpaddedTailDecodesAsIfPadded) {
  unsigned char out[16];
  EXPECT_EQ(base64_decode(out, sizeof out, "Zm9vYg", 6), 4);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "foob");
  EXPECT_EQ(base64_decode(out, sizeof out, "Zm9vYmE", 7), 5);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "fooba");
}

}  // namespace
