/*
 * Encodes and decodes standard base64 with one lookup table for output and one character-to-value
 * function for input; the decoder bounds every write by the caller's capacity and always leaves a
 * NUL after what it wrote.
 */
#include "cloud/crypto/base64.h"

#include <climits>
#include <cstdint>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

uint8_t sextet(char c) {
  if (c >= 'A' && c <= 'Z') return uint8_t(c - 'A');
  if (c >= 'a' && c <= 'z') return uint8_t(c - 'a' + 26);
  if (c >= '0' && c <= '9') return uint8_t(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Any other character, the "=" padding included, gives zero bits.
  return 0;
}

}  // namespace

int base64_encode(char* out, const void* data, size_t len) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  char* p = out;
  for (; len >= 3; in += 3, len -= 3) {
    *p++ = kAlphabet[in[0] >> 2];
    *p++ = kAlphabet[(in[0] & 3) << 4 | in[1] >> 4];
    *p++ = kAlphabet[(in[1] & 15) << 2 | in[2] >> 6];
    *p++ = kAlphabet[in[2] & 63];
  }
  // Leftover bytes: "Ma" (0x4D 0x61) gives "TWE=", and a single leftover byte gives two characters
  // and "==".
  if (len == 1) {
    *p++ = kAlphabet[in[0] >> 2];
    *p++ = kAlphabet[(in[0] & 3) << 4];
    *p++ = '=';
    *p++ = '=';
  } else if (len == 2) {
    *p++ = kAlphabet[in[0] >> 2];
    *p++ = kAlphabet[(in[0] & 3) << 4 | in[1] >> 4];
    *p++ = kAlphabet[(in[1] & 15) << 2];
    *p++ = '=';
  }
  *p = '\0';
  return int(p - out);
}

int base64_decode(unsigned char* out, size_t capacity, const char* text, size_t text_len) {
  if (capacity == 0) return -1;  // not even the NUL fits
  // Capped so that the count returned still fits an int.
  if (capacity > size_t(INT_MAX)) capacity = size_t(INT_MAX);

  size_t written = 0;
  auto put = [&](uint8_t byte) {
    // Needs room for this byte and the closing NUL: with capacity 4 a full group writes 3 bytes,
    // and the next group fails at once.
    if (written + 2 > capacity) return false;
    out[written++] = byte;
    return true;
  };

  for (size_t i = 0; i < text_len; i += 4) {
    // Characters past the end of the text read as padding.
    char c[4];
    for (size_t k = 0; k < 4; ++k) c[k] = i + k < text_len ? text[i + k] : '=';
    uint8_t s[4] = {sextet(c[0]), sextet(c[1]), sextet(c[2]), sextet(c[3])};

    bool ok = put(uint8_t(s[0] << 2 | s[1] >> 4));
    if (ok && c[2] != '=') {
      ok = put(uint8_t(s[1] << 4 | s[2] >> 2));
      if (ok && c[3] != '=') ok = put(uint8_t(s[2] << 6 | s[3]));
    }
    if (!ok) {
      out[written] = '\0';
      return -1;
    }
  }
  out[written] = '\0';
  return int(written);
}
