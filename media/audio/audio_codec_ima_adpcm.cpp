/*
 * Wraps the IMA ADPCM routines around the work buffer and reports fixed sizes: a whole block or
 * frame whenever the routine's result is not negative.
 */
#include "media/audio/audio_codec_ima_adpcm.h"

#include "media/audio/ima_adpcm.h"

const uint8_t* CCliAudioCodecImaAdpcm::Encode(const uint8_t* input, int input_bytes,
                                              int* output_bytes) {
  int r = ImaAdpcmEncode(input, input_bytes, work_.get());
  // Any non-negative result reports the full 256-byte block, never the routine's own count.
  if (output_bytes) *output_bytes = r < 0 ? 0 : kImaBlockBytes;
  return work_.get();
}

const uint8_t* CCliAudioCodecImaAdpcm::Decode(const uint8_t* input, int input_bytes,
                                              int* output_bytes) {
  // The 1008 decoded bytes fit the 1024-byte capacity given.
  int r = ImaAdpcmDecode(input, input_bytes, work_.get(), kWorkBufferBytes);
  if (output_bytes) *output_bytes = r < 0 ? 0 : kImaPcmBytes;
  return work_.get();
}

// Callers must feed 1008-byte frames, not the base 640, so that each frame makes one block.
int CCliAudioCodecImaAdpcm::GetFrameBytes() { return kImaPcmBytes; }
