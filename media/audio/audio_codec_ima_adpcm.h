#pragma once
// IMA ADPCM: 1008 PCM bytes to one 256-byte block and back.
#include "media/audio/audio_codec_base.h"

class CCliAudioCodecImaAdpcm : public CCliAudioCodecBase {
public:
  int Open(int type, int argument) override { return 0; }
  // Reports 256 bytes, or 0 when the input is too short to code.
  const uint8_t* Encode(const uint8_t* input, int input_bytes, int* output_bytes) override;
  // Reports 1008 bytes, or 0 when the input is too short to decode.
  const uint8_t* Decode(const uint8_t* input, int input_bytes, int* output_bytes) override;
  int GetType() override { return kAudioCodecImaAdpcm; }
  int GetFrameBytes() override;
};
