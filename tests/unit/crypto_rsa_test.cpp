/*
 * Tests the two RSA wrappers against key pairs made with mbedtls once per suite. SetUp puts each
 * pair's hex modulus into the environment variable of its wrapper. The private half then opens
 * what the wrapper produced, to check the PKCS#1 v1.5 block inside. Each wrapper has a raw form
 * that writes a 64-byte block and a text form that writes its base64. The tests cover correct
 * blocks, the right key per wrapper, fresh padding, the 53-byte limit, unusable moduli and output
 * with no variable set. TearDown removes both variables after each test.
 */
#include "cloud/crypto/rsa.h"

#include <gtest/gtest.h>
#include <mbedtls/rsa.h>
#include <stdlib.h>
#include <sys/random.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cloud/crypto/base64.h"

namespace {

// test_random: the random callback for mbedtls, filled from getrandom. It loops over short reads
// and returns -1 on an error or a zero read.
int test_random(void*, unsigned char* out, size_t len) {
  while (len) {
    ssize_t got = getrandom(out, len, 0);
    if (got <= 0) return -1;
    out += got;
    len -= size_t(got);
  }
  return 0;
}

// A key pair made for the test; its modulus is handed to the code under test
// through the setting, its private half checks what the code produced.
class KeyPair {
 public:
  // 512 bits gives the 64-byte block the tests expect, with public exponent 65537. A failed
  // generation only clears ok_, and SetUp asserts on it.
  explicit KeyPair(unsigned bits = 512) {
    mbedtls_rsa_init(&ctx_, MBEDTLS_RSA_PKCS_V15, 0);
    ok_ = mbedtls_rsa_gen_key(&ctx_, test_random, nullptr, bits, 65537) == 0;
  }
  ~KeyPair() { mbedtls_rsa_free(&ctx_); }
  bool ok() const { return ok_; }

  // mbedtls_mpi_write_string writes hex in upper case, so the text is lowered. 1100 bytes is far
  // more than a 512-bit modulus needs.
  std::string modulus_hex() {
    mbedtls_mpi n;
    mbedtls_mpi_init(&n);
    mbedtls_rsa_export(&ctx_, &n, nullptr, nullptr, nullptr, nullptr);
    char buf[1100];
    size_t olen = 0;
    mbedtls_mpi_write_string(&n, 16, buf, sizeof buf, &olen);
    mbedtls_mpi_free(&n);
    std::string hex(buf);
    for (char& c : hex) c = char(std::tolower(static_cast<unsigned char>(c)));
    return hex;
  }

  // The raw block under the private key (no padding removed); empty when the
  // cipher is not a number below this key's modulus.
  std::vector<unsigned char> try_open(const unsigned char* cipher) {
    // mbedtls_rsa_private does the bare private-key operation and strips no padding, so the caller
    // sees the whole block. It fails when the cipher is not below the modulus.
    std::vector<unsigned char> block(mbedtls_rsa_get_len(&ctx_));
    if (mbedtls_rsa_private(&ctx_, test_random, nullptr, cipher, block.data()) != 0) block.clear();
    return block;
  }
  // open: the same as try_open, but a failure is itself a test failure.
  std::vector<unsigned char> open(const unsigned char* cipher) {
    auto block = try_open(cipher);
    EXPECT_FALSE(block.empty());
    return block;
  }

 private:
  mbedtls_rsa_context ctx_;
  bool ok_;
};

// Wrapper: the raw and text forms that use one key, with the environment variable that supplies
// its modulus.
struct Wrapper {
  const char* name;
  const char* variable;
  int (*raw)(const unsigned char*, size_t, unsigned char*);
  int (*text)(const char*, char*);
};
const Wrapper kWrappers[] = {
    {"key a", "ZRONVIF_CLOUD_RSA_PUBLIC_KEY", rsa_encrypt_key_a, rsa_encrypt_base64},
    {"key b", "ZRONVIF_DEVICE_RSA_PUBLIC_KEY", rsa_encrypt_key_b, c2d_encrypt_field},
};

class RsaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cloud_ = new KeyPair;
    device_ = new KeyPair;
  }
  static void TearDownTestSuite() {
    delete cloud_;
    delete device_;
  }
  void SetUp() override {
    ASSERT_TRUE(cloud_->ok() && device_->ok());
    setenv(kWrappers[0].variable, cloud_->modulus_hex().c_str(), 1);
    setenv(kWrappers[1].variable, device_->modulus_hex().c_str(), 1);
  }
  void TearDown() override {
    for (const auto& w : kWrappers) unsetenv(w.variable);
  }
  // Picks the pair by the raw function pointer: key a uses the cloud pair, key b the device pair.
  static KeyPair& pair_for(const Wrapper& w) { return w.raw == rsa_encrypt_key_a ? *cloud_ : *device_; }

  // Checks the PKCS#1 v1.5 encryption block: 00 02, non-zero padding, 00, data.
  static void expect_block_carries(const std::vector<unsigned char>& block, const std::string& data) {
    // Example: for "same data" (9 bytes), pad_end is 64 - 9 - 1 = 54. Bytes 2 to 53 must be
    // non-zero, byte 54 must be zero, and 55 to 63 must hold the data.
    ASSERT_EQ(block.size(), 64u);
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x02);
    size_t pad_end = 64 - data.size() - 1;
    for (size_t i = 2; i < pad_end; ++i) EXPECT_NE(block[i], 0x00) << "padding byte " << i;
    EXPECT_EQ(block[pad_end], 0x00);
    EXPECT_EQ(std::string(block.begin() + pad_end + 1, block.end()), data);
  }

  static KeyPair* cloud_;
  static KeyPair* device_;
};
KeyPair* RsaTest::cloud_ = nullptr;
KeyPair* RsaTest::device_ = nullptr;

TEST_F(RsaTest, Base64WrappersGive88CharactersThatTheOwnKeyOpens) {
  // From empty up to 53 bytes, the most a 64-byte block carries after its 11 bytes of padding.
  const std::string texts[] = {"", "0cc175b9c0f1b6a831c399e269772661", "user@example.invalid",
                               std::string(53, 'm')};
  for (const auto& w : kWrappers) {
    for (const auto& text : texts) {
      char out[kRsaTextCapacity];
      // 64 bytes encode to 4 * 22 = 88 characters. Since 64 = 3 * 21 + 1, the last group ends in
      // "==".
      ASSERT_EQ(w.text(text.c_str(), out), 88) << w.name;
      ASSERT_EQ(strlen(out), 88u);
      EXPECT_EQ(std::string(out + 86), "==");

      // 65 bytes, because base64_decode counts the terminator in its capacity.
      unsigned char cipher[65];
      ASSERT_EQ(base64_decode(cipher, sizeof cipher, out, 88), 64);
      expect_block_carries(pair_for(w).open(cipher), text);
    }
  }
}

TEST_F(RsaTest, EachWrapperUsesItsOwnKey) {
  char out[kRsaTextCapacity];
  unsigned char cipher[65];
  ASSERT_EQ(c2d_encrypt_field("device secret", out), 88);
  ASSERT_EQ(base64_decode(cipher, sizeof cipher, out, 88), 64);
  expect_block_carries(device_->open(cipher), "device secret");
  // Under the cloud key the cipher may fail to open or may open to noise. Either way it must not
  // read as a block that carries the text.
  auto wrong = cloud_->try_open(cipher);
  EXPECT_FALSE(wrong.size() == 64 && wrong[0] == 0 && wrong[1] == 2 &&
               std::string(wrong.end() - 13, wrong.end()) == "device secret");
}

TEST_F(RsaTest, PaddingIsFreshEachTime) {
  for (const auto& w : kWrappers) {
    unsigned char a[64], b[64];
    const unsigned char data[] = "same data";
    // sizeof data - 1 leaves the NUL out of what is encrypted.
    ASSERT_EQ(w.raw(data, sizeof data - 1, a), 0);
    ASSERT_EQ(w.raw(data, sizeof data - 1, b), 0);
    // Two encryptions of the same data must differ, because the random padding is drawn anew each
    // time.
    EXPECT_NE(0, memcmp(a, b, 64)) << w.name;
    expect_block_carries(pair_for(w).open(a), "same data");
  }
}

// 54 bytes is one over the limit. The text form must return -1 with out holding "", and the raw
// form must return -1 too.
TEST_F(RsaTest, TextOver53BytesFailsWithEmptyOutput) {
  std::string text(54, 'L');
  for (const auto& w : kWrappers) {
    char out[kRsaTextCapacity];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(w.text(text.c_str(), out), -1) << w.name;
    EXPECT_STREQ(out, "");
    unsigned char block[64];
    EXPECT_EQ(w.raw(reinterpret_cast<const unsigned char*>(text.data()), text.size(), block), -1);
  }
}

TEST_F(RsaTest, UnusableModulusIsRefused) {
  // The 256-bit modulus gives a 32-byte block and the 520-bit one a 65-byte block. Neither is the
  // 64 bytes the wrappers need.
  KeyPair small(256);
  KeyPair large(520);
  ASSERT_TRUE(small.ok() && large.ok());
  const std::string moduli[] = {
      "",
      "not a hexadecimal modulus",
      std::string(128, 'g'),
      "-" + cloud_->modulus_hex(),
      cloud_->modulus_hex().substr(0, 127) + "0",  // even: fails the key check
      small.modulus_hex(),                         // 32-byte block
      large.modulus_hex(),                         // 65-byte block
  };
  for (const auto& w : kWrappers) {
    for (const auto& modulus : moduli) {
      // Overrides what SetUp set for this wrapper; TearDown removes it after the test.
      setenv(w.variable, modulus.c_str(), 1);
      char out[kRsaTextCapacity];
      memset(out, 'x', sizeof out);
      EXPECT_EQ(w.text("secret", out), -1) << w.name << " modulus " << modulus;
      EXPECT_STREQ(out, "");
    }
  }
}

TEST_F(RsaTest, CompiledInPlaceholderKeysAreUsable) {
  for (const auto& w : kWrappers) {
    // With its variable unset, each wrapper must still produce a full 88-character text.
    unsetenv(w.variable);
    char out[kRsaTextCapacity];
    EXPECT_EQ(w.text("secret", out), 88) << w.name;
  }
}

}  // namespace
