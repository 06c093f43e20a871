#pragma once
// Little-endian fields of P2P datagrams, written and read byte by byte.
// Texts live NUL-terminated inside fixed-size fields.
#include <cstddef>
#include <cstdint>

namespace p2p {

constexpr uint16_t kMagic = 0x2012;

inline void put_u8(uint8_t* at, uint8_t v) { at[0] = v; }
inline void put_u16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_u32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t get_u16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}
inline uint32_t get_u32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
         (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

// Writes text into a field of `field` bytes: at most field - 1 characters,
// the rest zero.
void put_text(uint8_t* at, size_t field, const char* text);
// Reads a field of `field` bytes into out (field bytes): always terminated.
void get_text(const uint8_t* at, size_t field, char* out);

// Writes magic and command.
inline void put_header(uint8_t* at, uint16_t command) {
  put_u16(at, kMagic);
  put_u16(at + 2, command);
}
// The command of a datagram, or -1 when it is shorter than a header or lacks
// the magic.
int datagram_command(const uint8_t* data, size_t length);

// Bounded copy of a text into a fixed char array (always terminated).
void copy_text(char* out, size_t out_size, const char* text);

}  // namespace p2p
