/*
 * Computes MD5 with init, update and final steps over a context holding the four-word state, a
 * 64-bit bit count split over two words and a 64-byte buffer for a partial block. md5_final pads,
 * appends the length and wipes the context, so no update may follow it without a new md5_init;
 * md5_digest and the hex helpers run all three steps at once.
 */
#include "cloud/crypto/md5.h"

#include <cstring>

namespace {

// Shift amounts come from kShift, between 4 and 23, so neither shift here reaches 32.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Per-step shift amounts and sine-derived constants of the four rounds.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

void transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = load_le32(block + 4 * i);

  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // Each round has its own mixing function and word order: step 16 uses word (5*16+1)&15 = 1, step
  // 32 word (3*32+5)&15 = 5, and step 48 word (7*48)&15 = 0.
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int k;
    if (i < 16) {
      f = (b & c) | (~b & d);
      k = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      k = (5 * i + 1) & 15;
    } else if (i < 48) {
      f = b ^ c ^ d;
      k = (3 * i + 5) & 15;
    } else {
      f = c ^ (b | ~d);
      k = (7 * i) & 15;
    }
    uint32_t next = b + rotl(a + f + x[k] + kT[i], kShift[i]);
    // The words move one place each step: the old d becomes a, and the new value becomes b.
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void md5_init(md5_context* ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->count[0] = ctx->count[1] = 0;
  std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void md5_update(md5_context* ctx, const void* data, size_t len) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  // Bytes already waiting in the buffer: after 70 bytes the count is 560 bits, and 560 >> 3 & 63
  // gives 6.
  size_t used = (ctx->count[0] >> 3) & 63;

  // The bit count is added as 64 bits so that a carry out of the low word reaches the high one.
  uint64_t bits = (uint64_t(ctx->count[1]) << 32 | ctx->count[0]) + (uint64_t(len) << 3);
  ctx->count[0] = uint32_t(bits);
  ctx->count[1] = uint32_t(bits >> 32);

  if (used) {
    size_t take = 64 - used;
    if (len < take) {
      std::memcpy(ctx->buffer + used, in, len);
      return;
    }
    std::memcpy(ctx->buffer + used, in, take);
    transform(ctx->state, ctx->buffer);
    in += take;
    len -= take;
  }
  // Whole blocks are hashed straight from the input; only a tail under 64 bytes is copied.
  for (; len >= 64; in += 64, len -= 64) transform(ctx->state, in);
  if (len) std::memcpy(ctx->buffer, in, len);
}

void md5_final(md5_context* ctx, unsigned char out16[16]) {
  uint8_t length[8];
  // The length is taken before padding, which itself goes through md5_update and raises the count.
  store_le32(length, ctx->count[0]);
  store_le32(length + 4, ctx->count[1]);

  // 0x80, zeros up to 56 bytes mod 64, then the bit length.
  static const uint8_t kPadding[64] = {0x80};
  size_t used = (ctx->count[0] >> 3) & 63;
  // With 6 bytes buffered, 50 padding bytes reach 56; with 60 buffered, 60 bytes reach 120, that
  // is 56 into the next block.
  size_t pad = used < 56 ? 56 - used : 120 - used;
  md5_update(ctx, kPadding, pad);
  md5_update(ctx, length, 8);

  for (int i = 0; i < 4; ++i) store_le32(out16 + 4 * i, ctx->state[i]);
  std::memset(ctx, 0, sizeof *ctx);
}

void md5_digest(const void* data, size_t len, unsigned char out16[16]) {
  md5_context ctx;
  md5_init(&ctx);
  md5_update(&ctx, data, len);
  md5_final(&ctx, out16);
}

// Lowercase hex, high nibble first; the return value is always 0.
int md5_hexdigest(const void* data, size_t len, char out33[33]) {
  static const char kHex[] = "0123456789abcdef";
  unsigned char digest[16];
  md5_digest(data, len, digest);
  for (int i = 0; i < 16; ++i) {
    out33[2 * i] = kHex[digest[i] >> 4];
    out33[2 * i + 1] = kHex[digest[i] & 15];
  }
  out33[32] = '\0';
  return 0;
}

std::string md5_hex(const std::string& text) {
  char hex[33];
  md5_hexdigest(text.data(), text.size(), hex);
  return hex;
}
