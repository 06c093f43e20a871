#include "cloud/crypto/aes_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cloud/crypto/base64.h"

namespace {

const char kPassword[] = "pa55word";

// Computed apart from this code: key = md5("pa55word") followed by
// md5(that digest followed by "pa55word"), text zero-padded, then
// `openssl enc -aes-256-ecb -nopad -K <key>` and base64.
struct KnownAnswer {
  const char* plain;
  const char* text;
};
const KnownAnswer kKnown[] = {
    {"hello, camera", "Mlw7E+o12z4wTzF/dLeFWA=="},
    {"0123456789abcdef", "5g8P5kx6LRkBYQAcxS6VBPAIvg148d6U/07yV+l64V8="},
};

TEST(AesText, EncryptMatchesIndependentlyComputedCiphertext) {
  for (const auto& k : kKnown) {
    char out[kAesTextCapacity];
    ASSERT_EQ(ONVIF_EASY_AesEncrypt(k.plain, out, kPassword), 0);
    EXPECT_STREQ(out, k.text) << k.plain;
  }
}

TEST(AesText, DecryptMatchesIndependentlyComputedCiphertext) {
  for (const auto& k : kKnown) {
    char out[kAesDecryptCapacity];
    memset(out, 'x', sizeof out);
    ASSERT_EQ(aes_decrypt_base64(k.text, out, kPassword), 0);
    size_t padded = (strlen(k.plain) / 16 + 1) * 16;
    EXPECT_EQ(std::string(out, padded),
              std::string(k.plain) + std::string(padded - strlen(k.plain), '\0'));
    EXPECT_EQ(out[padded], 'x') << "nothing past the decrypted blocks";
  }
}

// The text always gains at least one zero byte, so a text of a whole number
// of blocks takes one block more.
TEST(AesText, OutputLengthFollowsBlockCount) {
  struct Case {
    size_t plain;
    size_t text;
  } cases[] = {{0, 24}, {15, 24}, {16, 44}, {31, 44}, {32, 64}, {111, 152}};
  for (const auto& c : cases) {
    std::string plain(c.plain, 'p');
    char out[kAesTextCapacity];
    ASSERT_EQ(ONVIF_EASY_AesEncrypt(plain.c_str(), out, kPassword), 0) << c.plain;
    EXPECT_EQ(strlen(out), c.text) << c.plain;
  }
}

TEST(AesText, RoundTripGivesTextAndZeroPadding) {
  for (size_t len : {size_t(0), size_t(1), size_t(16), size_t(47), size_t(111)}) {
    std::string plain;
    for (size_t i = 0; i < len; ++i) plain += char('!' + i % 90);
    char text[kAesTextCapacity];
    ASSERT_EQ(ONVIF_EASY_AesEncrypt(plain.c_str(), text, "another password"), 0);
    char out[kAesDecryptCapacity];
    memset(out, 'x', sizeof out);
    ASSERT_EQ(aes_decrypt_base64(text, out, "another password"), 0);
    size_t padded = (len / 16 + 1) * 16;
    EXPECT_EQ(std::string(out, padded), plain + std::string(padded - len, '\0'));
  }
}

TEST(AesText, WrongPasswordDoesNotGiveTheText) {
  char text[kAesTextCapacity];
  ASSERT_EQ(ONVIF_EASY_AesEncrypt("secret field", text, kPassword), 0);
  char out[kAesDecryptCapacity] = {};
  aes_decrypt_base64(text, out, "pa55worD");
  EXPECT_NE(std::string(out, 12), "secret field");
}

TEST(AesText, PlainTextOver111BytesIsRefusedWithNothingWritten) {
  std::string plain(112, 'p');
  char out[kAesTextCapacity];
  memset(out, 'x', sizeof out);
  EXPECT_EQ(ONVIF_EASY_AesEncrypt(plain.c_str(), out, kPassword), -1);
  for (char c : out) ASSERT_EQ(c, 'x');
}

// A text that decodes to more than 127 bytes decodes to nothing; a trailing
// part block is left out.
TEST(AesText, DecryptWritesOnlyWholeBlocksWithin127Bytes) {
  unsigned char raw[128] = {};
  char text[200];

  base64_encode(text, raw, 128);
  char out[kAesDecryptCapacity + 16];
  memset(out, 'x', sizeof out);
  EXPECT_EQ(aes_decrypt_base64(text, out, kPassword), 0);
  for (char c : out) ASSERT_EQ(c, 'x');

  base64_encode(text, raw, 127);  // seven whole blocks and 15 bytes
  EXPECT_EQ(aes_decrypt_base64(text, out, kPassword), 0);
  for (size_t i = 112; i < sizeof out; ++i) ASSERT_EQ(out[i], 'x') << i;

  memset(out, 'x', sizeof out);
  base64_encode(text, raw, 15);  // not one whole block
  EXPECT_EQ(aes_decrypt_base64(text, out, kPassword), 0);
  for (char c : out) ASSERT_EQ(c, 'x');
}

}  // namespace
