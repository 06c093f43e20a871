#pragma once
// Text encryption with AES-256 in ECB mode under a key derived from a password
// text (exports ZRCAesEncrypt / ZRCAesDecrypt, and the encrypted fields of the
// cloud lists).
#include <cstddef>

// Longest plain text ONVIF_EASY_AesEncrypt takes (at most 7 blocks out).
constexpr size_t kAesPlainMax = 111;
// Room for the base64 text ONVIF_EASY_AesEncrypt writes, with its NUL.
constexpr size_t kAesTextCapacity = 173;
// Most bytes aes_decrypt_base64 writes.
constexpr size_t kAesDecryptCapacity = 128;

// Zero-pads plain to (strlen / 16 + 1) blocks, encrypts each block on its own
// and writes the base64 of the result to out (kAesTextCapacity bytes).
// Returns 0; -1 with nothing written when plain is longer than kAesPlainMax.
int ONVIF_EASY_AesEncrypt(const char* plain, char* out, const char* password);

// Decodes text (at most 127 bytes of it are kept) and decrypts every whole
// block into out (kAesDecryptCapacity bytes), adding no terminator: the zero
// padding of the encrypting side ends the text. Writes nothing when the text
// does not decode within 127 bytes. Returns 0.
int aes_decrypt_base64(const char* text, char* out, const char* password);
