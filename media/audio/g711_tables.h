#pragma once
// G.711 code tables: 16384 codes indexed by a sample / 4 (its 14-bit two's
// complement), and 256 expansions back to 16-bit samples.
#include <cstdint>

const uint8_t* G711aEncodeTable();
const uint8_t* G711uEncodeTable();
const int16_t* G711aDecodeTable();
const int16_t* G711uDecodeTable();

// One entry each, as the tables are built.
uint8_t G711aCode(int q);
uint8_t G711uCode(int q);
int16_t G711aExpand(uint8_t code);
int16_t G711uExpand(uint8_t code);
