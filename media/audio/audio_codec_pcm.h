/*
 * The PCM codec: Open always answers 0, its type is 4097, and its frame size stays the base 640
 * bytes.
 */
#pragma once
// Pass-through: the input is the output.
#include "media/audio/audio_codec_base.h"

class CCliAudioCodecPCM : public CCliAudioCodecBase {
public:
  int Open(int type, int argument) override { return 0; }
  const uint8_t* Encode(const uint8_t* input, int input_bytes, int* output_bytes) override;
  const uint8_t* Decode(const uint8_t* input, int input_bytes, int* output_bytes) override;
  int GetType() override { return kAudioCodecPcm; }
};
