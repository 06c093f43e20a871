#pragma once
// Making and releasing the talk capturer.
#include "media/audio/audio_capturer_base.h"

// A new DirectSound capturer; null for the device kind "NOCAP" (null or empty
// text gets one).
CCliAudioCapturerBase* CreateAudioCapturer(const char* device_kind);
// Close, then delete; -1 for null, else 0.
int ReleaseAudioCapturer(CCliAudioCapturerBase* capturer);
