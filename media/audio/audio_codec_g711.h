#pragma once
// G.711 A-law and u-law: one code byte per 16-bit sample.
#include "media/audio/audio_codec_base.h"

class CCliAudioCodecG711 : public CCliAudioCodecBase {
public:
  int Open(int type, int argument) override { return 0; }
  // At most 1024 samples are coded.
  const uint8_t* Encode(const uint8_t* input, int input_bytes, int* output_bytes) override;
  // At most 512 codes are decoded.
  const uint8_t* Decode(const uint8_t* input, int input_bytes, int* output_bytes) override;

protected:
  CCliAudioCodecG711(const uint8_t* encode_table, const int16_t* decode_table)
      : encode_(encode_table), decode_(decode_table) {}

private:
  const uint8_t* encode_;
  const int16_t* decode_;
};

class CCliAudioCodecG711a : public CCliAudioCodecG711 {
public:
  CCliAudioCodecG711a();
  int GetType() override { return kAudioCodecG711a; }
};

class CCliAudioCodecG711u : public CCliAudioCodecG711 {
public:
  CCliAudioCodecG711u();
  int GetType() override { return kAudioCodecG711u; }
};
