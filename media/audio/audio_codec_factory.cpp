/*
 * Maps a codec id to its concrete class. Allocation is nothrow, so both an unknown id and a failed
 * allocation give null, and each new codec is opened with (type, 0).
 */
#include <new>

#include "media/audio/audio_codec_base.h"
#include "media/audio/audio_codec_g711.h"
#include "media/audio/audio_codec_ima_adpcm.h"
#include "media/audio/audio_codec_kes.h"
#include "media/audio/audio_codec_pcm.h"

CCliAudioCodecBase* CreateAudioCodec(int type) {
  CCliAudioCodecBase* codec = nullptr;
  switch (type) {
    case kAudioCodecPcm: codec = new (std::nothrow) CCliAudioCodecPCM(); break;
    case kAudioCodecImaAdpcm: codec = new (std::nothrow) CCliAudioCodecImaAdpcm(); break;
    case kAudioCodecG711a: codec = new (std::nothrow) CCliAudioCodecG711a(); break;
    case kAudioCodecG711u: codec = new (std::nothrow) CCliAudioCodecG711u(); break;
    case kAudioCodecKes: codec = new (std::nothrow) CCliAudioCodecKes(); break;
    default: return nullptr;
  }
  // Open's result is not checked, so a plug-in codec whose library did not load is still returned,
  // and its Encode and Decode then report 0 bytes.
  if (codec) codec->Open(type, 0);
  return codec;
}

int ReleaseAudioCodec(CCliAudioCodecBase* codec) {
  delete codec;
  return 0;
}
