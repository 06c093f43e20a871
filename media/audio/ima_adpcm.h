#pragma once
// IMA ADPCM blocks: a 4-byte header (first sample, step index, 0), then
// 4-bit codes, two per byte, the earlier sample in the low nibble.
#include <cstdint>

constexpr int kImaBlockBytes = 256;
constexpr int kImaPcmBytes = 1008;  // 504 samples

// Codes up to 1008 PCM bytes into a 256-byte block; -1 for fewer than 2 bytes,
// else the block bytes written.
int ImaAdpcmEncode(const uint8_t* pcm, int pcm_bytes, uint8_t block[kImaBlockBytes]);
// Decodes up to 256 block bytes into at most 512 samples; -1 for fewer than
// 4 bytes, else the PCM bytes written.
int ImaAdpcmDecode(const uint8_t* block, int block_bytes, uint8_t* pcm, int pcm_capacity);
