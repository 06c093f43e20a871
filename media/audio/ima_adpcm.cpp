/*
 * Codes and decodes IMA ADPCM blocks; both sides move the predictor and step index only through
 * Step, so the encoder's state tracks what the decoder rebuilds from the same codes.
 */
#include "media/audio/ima_adpcm.h"

#include <algorithm>
#include <cstring>

namespace {

const int kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

const int kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Applies one code to the predictor and index, as both coder sides do.
void Step(int code, int* predictor, int* index) {
  // Delta is step/8 plus step, step/2 and step/4 for code bits 4, 2 and 1; e.g. index 0 (step 7)
  // with code 5 gives 0 + 7 + 1 = 8, and the index moves up 4.
  int step = kStepTable[*index];
  int delta = step >> 3;
  if (code & 4) delta += step;
  if (code & 2) delta += step >> 1;
  if (code & 1) delta += step >> 2;
  *predictor = std::clamp(*predictor + ((code & 8) ? -delta : delta), -32768, 32767);
  *index = std::clamp(*index + kIndexTable[code & 0xF], 0, 88);
}

int16_t Sample(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

}  // namespace

int ImaAdpcmEncode(const uint8_t* pcm, int pcm_bytes, uint8_t block[kImaBlockBytes]) {
  if (!pcm || pcm_bytes < 2) return -1;
  // Odd byte counts drop the last byte; at most 504 samples, whose 503 codes fill bytes 4 to 255.
  int n = std::min(pcm_bytes, kImaPcmBytes) / 2;
  std::memset(block, 0, kImaBlockBytes);
  int predictor = Sample(pcm);
  int index = 0;
  block[0] = pcm[0];
  block[1] = pcm[1];
  for (int i = 1; i < n; ++i) {
    // Each code is chosen greedily against the current step, then applied through Step, so later
    // differences are taken from the reconstructed value, not the input.
    int diff = Sample(pcm + 2 * i) - predictor;
    int code = 0;
    if (diff < 0) {
      code = 8;
      diff = -diff;
    }
    int step = kStepTable[index];
    if (diff >= step) {
      code |= 4;
      diff -= step;
    }
    if (diff >= step >> 1) {
      code |= 2;
      diff -= step >> 1;
    }
    if (diff >= step >> 2) code |= 1;
    Step(code, &predictor, &index);
    // Sample i is nibble i - 1 after the header: odd samples start a byte.
    uint8_t& byte = block[4 + (i - 1) / 2];
    if (i & 1) {
      byte = static_cast<uint8_t>(code);
    } else {
      byte = static_cast<uint8_t>(byte | (code << 4));
    }
  }
  return kImaBlockBytes;
}

int ImaAdpcmDecode(const uint8_t* block, int block_bytes, uint8_t* pcm, int pcm_capacity) {
  if (!block || block_bytes < 4) return -1;
  int bytes = std::min(block_bytes, kImaBlockBytes);
  // A full 256-byte block yields 1 + 2 * 252 = 505 samples, so output stops at the capacity or 512
  // samples, whichever is less; a capacity under 2 writes nothing and returns 0.
  int max_samples = std::min(512, pcm_capacity / 2);
  int predictor = Sample(block);
  // The stored index is clamped so a bad header cannot index past the step table.
  int index = std::clamp<int>(block[2], 0, 88);
  int written = 0;
  auto put = [&](int value) {
    if (written >= max_samples) return;
    pcm[2 * written] = static_cast<uint8_t>(value);
    pcm[2 * written + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
    ++written;
  };
  put(predictor);
  for (int i = 4; i < bytes; ++i) {
    Step(block[i] & 0xF, &predictor, &index);
    put(predictor);
    Step(block[i] >> 4, &predictor, &index);
    put(predictor);
  }
  return written * 2;
}
