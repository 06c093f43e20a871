/*
 * Makes the DirectSound capturer unless the device kind is exactly "NOCAP"; release closes the
 * capturer before deleting it.
 */
#include "media/audio/audio_capturer_factory.h"

#include <cstring>
#include <new>

#include "media/audio/audio_capturer_dsound.h"

CCliAudioCapturerBase* CreateAudioCapturer(const char* device_kind) {
  if (device_kind && std::strcmp(device_kind, "NOCAP") == 0) return nullptr;
  // nothrow: a failed allocation also answers null.
  return new (std::nothrow) CCliAudioCapturerDSound();
}

int ReleaseAudioCapturer(CCliAudioCapturerBase* capturer) {
  if (!capturer) return -1;
  capturer->Close();
  delete capturer;
  return 0;
}
