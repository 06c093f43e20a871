#include "cloud/crypto/aes_text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/crypto/base64.h"
#include "cloud/crypto/md5.h"

namespace {

constexpr size_t kBlock = 16;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// key = MD5(p) followed by MD5(MD5(p) followed by p).
void key_from_password(const char* password, unsigned char key[32]) {
  size_t len = std::strlen(password);
  md5_digest(password, len, key);
  std::string second(reinterpret_cast<const char*>(key), kBlock);
  second.append(password, len);
  md5_digest(second.data(), second.size(), key + kBlock);
  OPENSSL_cleanse(&second[0], second.size());
}

// OpenSSL frees its global state from an exit handler unless told not to. A
// process may exit while the library's threads still decrypt (it need not
// stop the library first), and they would meet that state half freed: started
// here before its first use, OpenSSL keeps its state to the end.
void openssl_start() {
  static std::once_flag once;
  std::call_once(once, [] { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); });
}

// ECB over whole blocks, no padding: each block on its own.
bool aes_ecb(bool encrypt, const char* password, const unsigned char* in, size_t len,
             unsigned char* out) {
  openssl_start();
  unsigned char key[32];
  key_from_password(password, key);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  bool ok = ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key, nullptr,
                                     encrypt ? 1 : 0) == 1;
  OPENSSL_cleanse(key, sizeof key);
  ok = ok && EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1;
  ok = ok && EVP_CipherUpdate(ctx.get(), out, &written, in, int(len)) == 1;
  return ok && size_t(written) == len;
}

}  // namespace

int ONVIF_EASY_AesEncrypt(const char* plain, char* out, const char* password) {
  if (!plain || !out || !password) return -1;
  size_t len = std::strlen(plain);
  if (len > kAesPlainMax) return -1;

  // Always at least one zero byte: 16 bytes of text take two blocks.
  size_t padded = (len / kBlock + 1) * kBlock;
  unsigned char block[kAesPlainMax / kBlock * kBlock + kBlock] = {};
  unsigned char cipher[sizeof block];
  std::memcpy(block, plain, len);
  bool ok = aes_ecb(true, password, block, padded, cipher);
  OPENSSL_cleanse(block, sizeof block);
  if (!ok) return -1;
  base64_encode(out, cipher, padded);
  return 0;
}

int aes_decrypt_base64(const char* text, char* out, const char* password) {
  if (!text || !out || !password) return 0;
  unsigned char decoded[kAesDecryptCapacity];
  int n = base64_decode(decoded, sizeof decoded, text, std::strlen(text));
  if (n < 0) return 0;

  size_t whole = size_t(n) / kBlock * kBlock;
  unsigned char plain[kAesDecryptCapacity];
  if (whole && aes_ecb(false, password, decoded, whole, plain)) std::memcpy(out, plain, whole);
  OPENSSL_cleanse(plain, sizeof plain);
  return 0;
}
