/*
 * Implements the TEA cipher in place over 8-byte blocks of two little-endian words, with a 16-byte
 * key read as four little-endian words. The blocks template converts the key bytes once and
 * applies encrypt or decrypt to each successive block. The body functions round the length up to
 * whole blocks, while the whole functions round it down and leave any tail untouched.
 */
#include "cloud/p2p/tea.h"

#include "cloud/p2p/wire.h"

namespace p2p {

namespace {
constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr uint32_t kDecryptSum = 0xC6EF3720u;  // kDelta * 32
constexpr int kRounds = 32;

struct Key {
  uint32_t k[4];
  explicit Key(const uint8_t* bytes) {
    for (int i = 0; i < 4; ++i) k[i] = get_u32(bytes + 4 * i);
  }
};

void encrypt(uint8_t* block, const Key& key) {
  uint32_t v0 = get_u32(block), v1 = get_u32(block + 4), sum = 0;
  for (int i = 0; i < kRounds; ++i) {
    sum += kDelta;
    // Each round first adds delta to sum. It then mixes v1 into v0 using key words 0 and 1, and
    // the new v0 into v1 using words 2 and 3; decrypt undoes these steps in reverse order.
    v0 += ((v1 << 4) + key.k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + key.k[1]);
    v1 += ((v0 << 4) + key.k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + key.k[3]);
  }
  put_u32(block, v0);
  put_u32(block + 4, v1);
}

void decrypt(uint8_t* block, const Key& key) {
  uint32_t v0 = get_u32(block), v1 = get_u32(block + 4), sum = kDecryptSum;
  for (int i = 0; i < kRounds; ++i) {
    v1 -= ((v0 << 4) + key.k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + key.k[3]);
    v0 -= ((v1 << 4) + key.k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + key.k[1]);
    sum -= kDelta;
  }
  put_u32(block, v0);
  put_u32(block + 4, v1);
}

template <void (*Op)(uint8_t*, const Key&)>
void blocks(uint8_t* data, size_t count, const uint8_t key_bytes[16]) {
  const Key key(key_bytes);
  for (size_t i = 0; i < count; ++i) Op(data + 8 * i, key);
}
}  // namespace

void tea_encrypt_block(uint8_t block[8], const uint8_t key[16]) { blocks<encrypt>(block, 1, key); }
void tea_decrypt_block(uint8_t block[8], const uint8_t key[16]) { blocks<decrypt>(block, 1, key); }

void tea_encrypt_body(uint8_t* data, size_t length, const uint8_t key[16]) {
  // For length 13, two blocks (16 bytes) are processed, so the buffer must reach 3 bytes past the
  // data. The whole form processes one block and leaves 5 bytes plain.
  blocks<encrypt>(data, (length + 7) / 8, key);
}
void tea_decrypt_body(uint8_t* data, size_t length, const uint8_t key[16]) {
  blocks<decrypt>(data, (length + 7) / 8, key);
}
void tea_encrypt_whole(uint8_t* data, size_t length, const uint8_t key[16]) {
  blocks<encrypt>(data, length / 8, key);
}
void tea_decrypt_whole(uint8_t* data, size_t length, const uint8_t key[16]) {
  blocks<decrypt>(data, length / 8, key);
}

}  // namespace p2p
