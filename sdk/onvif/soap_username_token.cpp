// WS-Security UsernameToken with a password digest:
// base64(SHA-1(nonce + created + password)).
#include <mbedtls/sha1.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cloud/crypto/base64.h"
#include "sdk/onvif/soap.h"
#include "sdk/onvif/xml_escape.h"

namespace {

// Loops because getrandom may deliver fewer bytes than asked. EINTR retries, any other error
// returns -1, and len 0 returns 0 at once.
int random_bytes(uint8_t* out, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = getrandom(out + got, len - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

int soap_password_digest(const uint8_t* nonce, size_t nonce_len, const char* created,
                         const char* password, char* out, size_t out_size) {
  // 29 bytes fit the base64 of a 20-byte SHA-1: ceil(20/3) = 7 groups of 4 gives 28 characters,
  // plus the terminator.
  if (!nonce || !created || !password || !out || out_size < 29) return -1;
  unsigned char digest[20];
  mbedtls_sha1_context sha;
  mbedtls_sha1_init(&sha);
  int rc = mbedtls_sha1_starts_ret(&sha);
  // The hash covers nonce, then created, then password, in that order. Each step runs only if the
  // previous one returned 0, and the context is freed on every path before the result is checked.
  if (rc == 0) rc = mbedtls_sha1_update_ret(&sha, nonce, nonce_len);
  if (rc == 0)
    rc = mbedtls_sha1_update_ret(&sha, reinterpret_cast<const unsigned char*>(created),
                                 std::strlen(created));
  if (rc == 0)
    rc = mbedtls_sha1_update_ret(&sha, reinterpret_cast<const unsigned char*>(password),
                                 std::strlen(password));
  if (rc == 0) rc = mbedtls_sha1_finish_ret(&sha, digest);
  mbedtls_sha1_free(&sha);
  if (rc != 0) return -1;
  base64_encode(out, digest, sizeof(digest));
  return 0;
}

int soap_make_username_token(time_t now, const char* password, soap_username_token* out) {
  if (!out || !password) return -1;
  // Zeroing first leaves every text field terminated, even when a later step returns -1.
  std::memset(out, 0, sizeof(*out));
  struct tm utc;
  // If gmtime_r or strftime fails, a fixed timestamp is written, so created is never empty when it
  // reaches the digest.
  if (!gmtime_r(&now, &utc) ||
      std::strftime(out->created, sizeof(out->created), "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
    std::snprintf(out->created, sizeof(out->created), "%s", "1969-12-31T23:59:59Z");
  // The first four nonce bytes are the low 32 bits of now, least significant first. For example,
  // now = 0x01020304 gives 04 03 02 01; the remaining SOAP_NONCE_BYTES - 4 bytes are random.
  uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(now));
  for (int i = 0; i < 4; ++i) out->nonce[i] = static_cast<uint8_t>(low >> (8 * i));
  if (random_bytes(out->nonce + 4, SOAP_NONCE_BYTES - 4) != 0) return -1;
  base64_encode(out->nonce_b64, out->nonce, SOAP_NONCE_BYTES);
  // The digest is taken over the raw nonce bytes, not the base64 text, and over created exactly as
  // it will be sent.
  return soap_password_digest(out->nonce, SOAP_NONCE_BYTES, out->created, password,
                              out->digest_b64, sizeof(out->digest_b64));
}

int soap_format_username_token(char* text, size_t size, const char* user,
                               const soap_username_token& token) {
  char element[SOAP_TOKEN_BUFFER];
  int n = std::snprintf(
      element, sizeof(element),
      "<wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
      "oasis-200401-wss-wssecurity-secext-1.0.xsd\" xmlns:wsu=\"http://docs.oasis-open.org/wss/"
      "2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\"><wsse:UsernameToken>"
      "<wsse:Username>%s</wsse:Username><wsse:Password Type=\"http://docs.oasis-open.org/wss/"
      "2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">%s</wsse:Password>"
      "<wsse:Nonce>%s</wsse:Nonce><wsu:Created>%s</wsu:Created></wsse:UsernameToken>"
      "</wsse:Security>",
      xml_escape(user).c_str(), token.digest_b64, token.nonce_b64, token.created);
  // A cut element would be broken XML, so an element that does not fit the local buffer returns -1
  // and nothing is appended. Only user is escaped; the other fields are base64 or timestamp text.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(element)) return -1;
  return soap_append(text, size, element);
}

int soap_append_username_token(char* text, size_t size, const char* user, const char* password) {
  soap_username_token token;
  // A null password or user becomes an empty string, so a token is still produced. The clock is
  // read once, here.
  if (soap_make_username_token(std::time(nullptr), password ? password : "", &token) != 0)
    return -1;
  return soap_format_username_token(text, size, user ? user : "", token);
}
