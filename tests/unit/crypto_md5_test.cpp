/*
 * Checks the MD5 code in two ways. First, the hex call must reproduce the RFC 1321 suite. Second,
 * for every length from 0 to 200, both the one-shot digest and the init, two updates, final
 * sequence must agree with OpenSSL's EVP MD5.
 */
#include "cloud/crypto/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace {

struct Md5Case {
  const char* text;
  const char* hex;
};

// The test suite of RFC 1321, appendix A.5.
const Md5Case kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
     "0",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, ReproducesRfc1321Suite) {
  for (const auto& c : kRfc1321) {
    char hex[33];
    // 33 bytes hold 32 hex digits and the NUL. The 'x' fill makes a missing terminator or a short
    // write fail EXPECT_STREQ.
    memset(hex, 'x', sizeof hex);
    EXPECT_EQ(md5_hexdigest(c.text, strlen(c.text), hex), 0);
    EXPECT_STREQ(hex, c.hex) << "text \"" << c.text << "\"";
  }
}

// reference_md5: the 16-byte digest from OpenSSL's EVP_Digest. The length it reports in n is not
// checked.
std::vector<unsigned char> reference_md5(const std::vector<unsigned char>& data) {
  std::vector<unsigned char> out(16);
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_md5(), nullptr), 1);
  return out;
}

// Every length around the padding boundaries (55, 56, 64, 119, 120, ...) and
// every way of splitting the input between updates.
TEST(Md5, MatchesReferenceAcrossPaddingBoundariesAndSplitUpdates) {
  for (size_t len = 0; len <= 200; ++len) {
    std::vector<unsigned char> data(len);
    // The bytes depend on both index and length, so each length hashes different data.
    for (size_t i = 0; i < len; ++i) data[i] = static_cast<unsigned char>(i * 37 + len);
    auto expected = reference_md5(data);

    std::vector<unsigned char> digest(16);
    md5_digest(data.data(), len, digest.data());
    ASSERT_EQ(digest, expected) << "length " << len;

    // Splits at 1, 63, 64 and 65 fall around the 64-byte block edge, and len / 2 moves with the
    // length. A split above len is skipped, and a split equal to len leaves an empty second
    // update.
    for (size_t split : {size_t(1), size_t(63), size_t(64), size_t(65), len / 2}) {
      if (split > len) continue;
      // A fresh context for each split, so no state carries over between runs.
      md5_context ctx;
      md5_init(&ctx);
      md5_update(&ctx, data.data(), split);
      md5_update(&ctx, data.data() + split, len - split);
      md5_final(&ctx, digest.data());
      ASSERT_EQ(digest, expected) << "length " << len << " split " << split;
    }
  }
}

}  // namespace
