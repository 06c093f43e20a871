/*
 * Encode and Decode hand back the caller's own pointer and length, so the result lives only as
 * long as the caller's data.
 */
#include "media/audio/audio_codec_pcm.h"

const uint8_t* CCliAudioCodecPCM::Encode(const uint8_t* input, int input_bytes, int* output_bytes) {
  if (output_bytes) *output_bytes = input_bytes;
  return input;
}

const uint8_t* CCliAudioCodecPCM::Decode(const uint8_t* input, int input_bytes, int* output_bytes) {
  if (output_bytes) *output_bytes = input_bytes;
  return input;
}
