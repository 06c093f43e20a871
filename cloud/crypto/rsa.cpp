/*
 * Encrypts short byte strings with one of two RSA public keys using mbedtls PKCS#1 v1.5, taking
 * the padding bytes from getrandom. Each call reads the key's hex modulus from the settings and
 * builds a fresh RsaContext, so no key state lives between calls and a changed setting applies at
 * the next call. The key must parse, be exactly 64 bytes and pass the public-key check. The text
 * variants then base64 the 64-byte block.
 */
#include "cloud/crypto/rsa.h"

#include <mbedtls/bignum.h>
#include <mbedtls/rsa.h>
#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "cloud/crypto/base64.h"
#include "platform/settings/zronvif_settings.h"

namespace {

// Parsed in base 16 like the modulus, and shared by both keys.
const char kPublicExponent[] = "10001";

// PKCS#1 v1.5 padding must be unpredictable: take it from the kernel.
int kernel_random(void*, unsigned char* out, size_t len) {
  // getrandom may return fewer bytes than asked, so the loop advances and asks again until len is
  // filled; an interrupted call is retried, and any other error fails the encryption.
  while (len) {
    ssize_t got = getrandom(out, len, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return MBEDTLS_ERR_RSA_RNG_FAILED;
    }
    out += got;
    len -= size_t(got);
  }
  return 0;
}

// Rejects empty text and any non-hex character, so signs, spaces or a trailing newline in the
// setting never reach the mbedtls parser.
bool is_hex_text(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!std::isxdigit(c)) return false;
  return true;
}

// Owns the mbedtls allocations for one call; copying is deleted because two copies would free the
// same numbers twice.
class RsaContext {
 public:
  RsaContext() {
    mbedtls_rsa_init(&ctx_, MBEDTLS_RSA_PKCS_V15, 0);
    mbedtls_mpi_init(&n_);
    mbedtls_mpi_init(&e_);
  }
  ~RsaContext() {
    mbedtls_mpi_free(&e_);
    mbedtls_mpi_free(&n_);
    mbedtls_rsa_free(&ctx_);
  }
  RsaContext(const RsaContext&) = delete;
  RsaContext& operator=(const RsaContext&) = delete;

  // Loads and checks a public key with a 64-byte modulus.
  bool load(const std::string& modulus_hex) {
    // Stops at the first failing step. Only N and E are imported; the length check rejects other
    // key sizes, e.g. a 256-character hex modulus gives 128 bytes and fails.
    return is_hex_text(modulus_hex) &&
           mbedtls_mpi_read_string(&n_, 16, modulus_hex.c_str()) == 0 &&
           mbedtls_mpi_read_string(&e_, 16, kPublicExponent) == 0 &&
           mbedtls_rsa_import(&ctx_, &n_, nullptr, nullptr, nullptr, &e_) == 0 &&
           mbedtls_rsa_complete(&ctx_) == 0 && mbedtls_rsa_get_len(&ctx_) == kRsaBlockSize &&
           mbedtls_rsa_check_pubkey(&ctx_) == 0;
  }

  bool encrypt(const unsigned char* data, size_t len, unsigned char* out) {
    return mbedtls_rsa_pkcs1_encrypt(&ctx_, kernel_random, nullptr, MBEDTLS_RSA_PUBLIC, len, data,
                                     out) == 0;
  }

 private:
  mbedtls_rsa_context ctx_;
  mbedtls_mpi n_, e_;
};

int encrypt_with(const std::string& modulus_hex, const unsigned char* data, size_t len,
                 unsigned char out64[64]) {
  // A null data pointer is allowed only with zero length; more than 53 bytes cannot fit one padded
  // block.
  if (!out64 || (!data && len) || len > kRsaPlainMax) return -1;
  RsaContext rsa;
  if (!rsa.load(modulus_hex) || !rsa.encrypt(data, len, out64)) return -1;
  return 0;
}

int encrypt_text(int (*encrypt)(const unsigned char*, size_t, unsigned char*), const char* text,
                 char out89[89]) {
  if (!out89) return -1;
  // The output is empty text before any failure path, including a null text or one longer than 53
  // bytes.
  out89[0] = '\0';
  if (!text) return -1;
  unsigned char block[kRsaBlockSize] = {};
  if (encrypt(reinterpret_cast<const unsigned char*>(text), std::strlen(text), block) != 0)
    return -1;
  // 64 bytes give 88 base64 characters plus the NUL, which fills out89 exactly.
  return base64_encode(out89, block, sizeof block);
}

}  // namespace

int rsa_encrypt_key_a(const unsigned char* data, size_t len, unsigned char out64[64]) {
  return encrypt_with(zr_setting("CLOUD_RSA_PUBLIC_KEY"), data, len, out64);
}

int rsa_encrypt_key_b(const unsigned char* data, size_t len, unsigned char out64[64]) {
  return encrypt_with(zr_setting("DEVICE_RSA_PUBLIC_KEY"), data, len, out64);
}

int rsa_encrypt_base64(const char* text, char out89[89]) {
  return encrypt_text(rsa_encrypt_key_a, text, out89);
}

int c2d_encrypt_field(const char* text, char out89[89]) {
  return encrypt_text(rsa_encrypt_key_b, text, out89);
}
