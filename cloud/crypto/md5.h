#pragma once
// MD5 (RFC 1321): digests for HTTP Digest answers, web-API signatures,
// device-command tokens and P2P identifiers.
#include <cstddef>
#include <cstdint>
#include <string>

struct md5_context {
  uint32_t state[4];    // A, B, C, D
  uint32_t count[2];    // message length in bits, low word first
  uint8_t buffer[64];   // bytes of the block being filled
};

void md5_init(md5_context* ctx);
void md5_update(md5_context* ctx, const void* data, size_t len);
void md5_final(md5_context* ctx, unsigned char out16[16]);

// The 16-byte MD5 of len bytes.
void md5_digest(const void* data, size_t len, unsigned char out16[16]);

// The MD5 as 32 lower-case hexadecimal characters and a NUL. Returns 0.
int md5_hexdigest(const void* data, size_t len, char out33[33]);
// The same of a text, as a string.
std::string md5_hex(const std::string& text);
