/*
 * Implements the text and header helpers of the datagram format. It writes texts into fixed-width
 * NUL-padded fields, reads them back terminated, and recognises a datagram by its magic before
 * taking its command.
 */
#include "cloud/p2p/wire.h"

#include <cstring>

namespace p2p {

void put_text(uint8_t* at, size_t field, const char* text) {
  std::memset(at, 0, field);
  if (!text || field == 0) return;
  // With field 8, "abcdefghij" stores "abcdefg" followed by one zero byte.
  const size_t n = strnlen(text, field - 1);
  std::memcpy(at, text, n);
}

void get_text(const uint8_t* at, size_t field, char* out) {
  if (field == 0) return;
  const size_t n = strnlen(reinterpret_cast<const char*>(at), field - 1);
  std::memcpy(out, at, n);
  out[n] = '\0';
}

int datagram_command(const uint8_t* data, size_t length) {
  if (!data || length < 4 || get_u16(data) != kMagic) return -1;
  return get_u16(data + 2);
}

void copy_text(char* out, size_t out_size, const char* text) {
  if (out_size == 0) return;
  const size_t n = text ? strnlen(text, out_size - 1) : 0;
  if (n) std::memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace p2p
