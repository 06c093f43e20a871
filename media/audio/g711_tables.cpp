/*
 * Builds the G.711 A-law and μ-law tables from per-entry coders. Each table is a function-local
 * static filled on its first call by running a coder over every index, so encoding a sample is one
 * lookup by its 14-bit value and decoding is one lookup by the code byte.
 */
#include "media/audio/g711_tables.h"

#include <cstdlib>

// Adds the bias 33 to the clipped magnitude, finds the first segment whose end is not exceeded and
// keeps four mantissa bits; e.g. q = 100 gives 133, segment 2, mantissa 0, so 0x20 inverted to
// 0xDF.
uint8_t G711uCode(int q) {
  static const int kEnds[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
  int value = std::abs(4 * q) >> 2;
  if (value > 8159) value = 8159;
  value += 33;
  int mask = q >= 0 ? 0xFF : 0x7F;
  int segment = 0;
  while (segment < 8 && value > kEnds[segment]) ++segment;
  // Magnitudes from 8159 up reach 8192, past every end, and take the top code 0x7F.
  if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  return static_cast<uint8_t>(((segment << 4) | ((value >> (segment + 1)) & 0xF)) ^ mask);
}

uint8_t G711aCode(int q) {
  static const int kEnds[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  int mask = q >= 0 ? 0xD5 : 0x55;
  // The magnitude of a negative value is |q| >> 1 as well, so that the codes
  // mirror the positive ones.
  int m = std::abs(q) >> 1;
  int segment = 0;
  while (segment < 8 && m > kEnds[segment]) ++segment;
  if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int mantissa = segment < 2 ? (m >> 1) & 0xF : (m >> segment) & 0xF;
  return static_cast<uint8_t>(((segment << 4) | mantissa) ^ mask);
}

// Undoes the 0x55 toggling and rebuilds the level; e.g. 0xCC gives a = 0x99, mantissa 9, segment
// 1, so 144 + 264 = 408, near the 400 that q = 100 (from G711aCode, m = 50, code 0x19 ^ 0xD5)
// stands for.
int16_t G711aExpand(uint8_t code) {
  int a = code ^ 0x55;
  int t = (a & 0xF) << 4;
  int segment = (a & 0x70) >> 4;
  if (segment == 0) {
    t += 8;
  } else if (segment == 1) {
    t += 0x108;
  } else {
    t = (t + 0x108) << (segment - 1);
  }
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

int16_t G711uExpand(uint8_t code) {
  int u = ~code & 0xFF;
  int t = (((u & 0xF) << 3) + 0x84) << ((u & 0x70) >> 4);
  return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

namespace {

template <class T, int N, T (*F)(int)>
struct Table {
  T entries[N];
  Table() {
    for (int i = 0; i < N; ++i) entries[i] = F(i);
  }
};

// Index i of the encode tables is the 14-bit two's complement of q.
uint8_t AIndex(int i) { return G711aCode(i >= 0x2000 ? i - 0x4000 : i); }
uint8_t UIndex(int i) { return G711uCode(i >= 0x2000 ? i - 0x4000 : i); }
int16_t AExp(int i) { return G711aExpand(static_cast<uint8_t>(i)); }
int16_t UExp(int i) { return G711uExpand(static_cast<uint8_t>(i)); }

}  // namespace

const uint8_t* G711aEncodeTable() {
  static const Table<uint8_t, 16384, AIndex> table;
  return table.entries;
}
const uint8_t* G711uEncodeTable() {
  static const Table<uint8_t, 16384, UIndex> table;
  return table.entries;
}
const int16_t* G711aDecodeTable() {
  static const Table<int16_t, 256, AExp> table;
  return table.entries;
}
const int16_t* G711uDecodeTable() {
  static const Table<int16_t, 256, UExp> table;
  return table.entries;
}
