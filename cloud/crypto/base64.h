#pragma once
// base64 (RFC 4648, standard alphabet, "=" padding) for Basic authorization,
// WS-Security and the encrypted text fields.
#include <cstddef>

// Writes 4 characters per started group of 3 bytes and a NUL to out (which
// holds 4 * ((len + 2) / 3) + 1 bytes). Returns the number of characters.
int base64_encode(char* out, const void* data, size_t len);

// Decodes text_len characters of text in groups of four into out, followed by
// a NUL. Returns the number of bytes written, or -1 as soon as the next byte
// and the NUL would not fit in capacity (so at most capacity - 1 bytes are
// written). Characters outside the alphabet count as zero bits; a last group
// of fewer than four characters is read as if padded with "=".
int base64_decode(unsigned char* out, size_t capacity, const char* text, size_t text_len);
