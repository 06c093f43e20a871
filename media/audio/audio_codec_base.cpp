/*
 * Allocates each codec's 1024-byte work buffer and zeroes it before any Encode or Decode.
 */
#include "media/audio/audio_codec_base.h"

#include <cstring>

CCliAudioCodecBase::CCliAudioCodecBase() : work_(new uint8_t[kWorkBufferBytes]) {
  std::memset(work_.get(), 0, kWorkBufferBytes);
}

CCliAudioCodecBase::~CCliAudioCodecBase() = default;
