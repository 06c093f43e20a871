#pragma once
// RSA-512 PKCS#1 v1.5 public-key encryption of short secret fields, with the
// cloud's key (key 1) or the devices' key (key 2), and their base64 forms.
#include <cstddef>

// Size of one RSA-512 block and of its base64 text with the NUL.
constexpr size_t kRsaBlockSize = 64;
constexpr size_t kRsaTextCapacity = 89;
// Most bytes one block carries (64 less 11 bytes of PKCS#1 v1.5 framing).
constexpr size_t kRsaPlainMax = 53;

// Encrypts len bytes (at most kRsaPlainMax) with key 1 / key 2 into out64.
// Returns 0, or -1 when the key fails its check or the encryption fails.
int rsa_encrypt_key_a(const unsigned char* data, size_t len, unsigned char out64[64]);
int rsa_encrypt_key_b(const unsigned char* data, size_t len, unsigned char out64[64]);

// Encrypts text (without its NUL) with key 1 / key 2 and writes the 88-character
// base64 of the block to out89. Returns 88, or -1 with an empty text on failure
// (a text longer than kRsaPlainMax included).
int rsa_encrypt_base64(const char* text, char out89[89]);
int c2d_encrypt_field(const char* text, char out89[89]);
