/*
 * A-law and u-law share one coder and differ only in the tables they hand to the base constructor.
 * Encode reads little-endian 16-bit samples and looks each up in the encode table; Decode maps
 * each byte through the decode table back to a little-endian sample.
 */
#include "media/audio/audio_codec_g711.h"

#include <algorithm>

#include "media/audio/g711_tables.h"

CCliAudioCodecG711a::CCliAudioCodecG711a()
    : CCliAudioCodecG711(G711aEncodeTable(), G711aDecodeTable()) {}

CCliAudioCodecG711u::CCliAudioCodecG711u()
    : CCliAudioCodecG711(G711uEncodeTable(), G711uDecodeTable()) {}

const uint8_t* CCliAudioCodecG711::Encode(const uint8_t* input, int input_bytes,
                                          int* output_bytes) {
  // An odd trailing byte is ignored: 641 bytes give 320 codes, and at most 1024 fit the work
  // buffer.
  int n = input && input_bytes > 0 ? std::min(input_bytes / 2, kWorkBufferBytes) : 0;
  for (int i = 0; i < n; ++i) {
    auto s = static_cast<int16_t>(input[2 * i] | (input[2 * i + 1] << 8));
    // Dividing by 4 truncates toward zero, and the mask keeps 14 bits, so negatives land high: 4
    // gives index 1, and −4 gives −1, which is index 0x3FFF.
    int q = s / 4;
    work_[i] = encode_[q & 0x3FFF];
  }
  if (output_bytes) *output_bytes = n;
  return work_.get();
}

const uint8_t* CCliAudioCodecG711::Decode(const uint8_t* input, int input_bytes,
                                          int* output_bytes) {
  // Each code expands to 2 bytes, so 512 codes fill the 1024-byte work buffer.
  int n = input && input_bytes > 0 ? std::min(input_bytes, kWorkBufferBytes / 2) : 0;
  for (int i = 0; i < n; ++i) {
    auto v = static_cast<uint16_t>(decode_[input[i]]);
    work_[2 * i] = static_cast<uint8_t>(v);
    work_[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  if (output_bytes) *output_bytes = 2 * n;
  return work_.get();
}
