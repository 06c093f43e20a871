// Text encryption.
#include "cloud/crypto/aes_text.h"
#include "include/ZROnvif.h"
#include "sdk/exports/export_guard.h"

extern "C" {

// Null plain, out or key returns -1 before any work; an exception or a forked child also gives -1.
ZRONVIF_API int ZRCAesEncrypt(const char* plain, char* out, const char* key) {
  if (!plain || !out || !key) return -1;
  return ExportGuard(-1, [&] { return ONVIF_EASY_AesEncrypt(plain, out, key); });
}

// Same -1 results as ZRCAesEncrypt; otherwise the base64 decrypt result is returned.
ZRONVIF_API int ZRCAesDecrypt(const char* cipher, char* out, const char* key) {
  if (!cipher || !out || !key) return -1;
  return ExportGuard(-1, [&] { return aes_decrypt_base64(cipher, out, key); });
}

}  // extern "C"
