#pragma once
// The Tiny Encryption Algorithm as the P2P protocol uses it: 64-bit blocks of
// two little-endian words, a key of four little-endian words, 32 rounds. The
// key is always the first 16 bytes of the datagram being protected.
#include <cstddef>
#include <cstdint>

namespace p2p {

void tea_encrypt_block(uint8_t block[8], const uint8_t key[16]);
void tea_decrypt_block(uint8_t block[8], const uint8_t key[16]);

// Body mode: length rounded up to whole blocks, every block processed; the
// buffer must hold (length + 7) / 8 * 8 bytes.
void tea_encrypt_body(uint8_t* data, size_t length, const uint8_t key[16]);
void tea_decrypt_body(uint8_t* data, size_t length, const uint8_t key[16]);

// Whole-block mode: only complete blocks; a shorter tail stays plain.
void tea_encrypt_whole(uint8_t* data, size_t length, const uint8_t key[16]);
void tea_decrypt_whole(uint8_t* data, size_t length, const uint8_t key[16]);

inline size_t tea_padded(size_t length) { return (length + 7) / 8 * 8; }

}  // namespace p2p
