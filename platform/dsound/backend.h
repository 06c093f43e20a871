#pragma once
// Where a buffer's sound goes to or comes from. Paced backends block in
// Transfer at the device's own rate; the others return at once and the
// buffer moves its cursor by the layer's clock.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/dsound/dsound.h"

namespace zrdsound {

class Backend {
public:
  virtual ~Backend() = default;
  virtual const char* Name() const = 0;
  virtual bool Paced() const = 0;
  // Playback: plays the bytes. Capture: fills the bytes. false on a device
  // error (the bytes are then lost or silent).
  virtual bool Transfer(uint8_t* data, size_t bytes) = 0;
};

// The backend the setting AUDIO_BACKEND names, for a playback or a capture
// stream of the format. Null with *hr set when the format cannot be served,
// when the ALSA device (the setting AUDIO_DEVICE) cannot be opened, or when
// the WAV file named for playback cannot be written.
std::unique_ptr<Backend> OpenBackend(bool capture, const WAVEFORMATEX& format, HRESULT* hr);

// One backend each; null when the device or file cannot be opened.
std::unique_ptr<Backend> OpenAlsaBackend(const char* device, bool capture, const WAVEFORMATEX& format);
std::unique_ptr<Backend> OpenWavPlayback(const char* path, const WAVEFORMATEX& format);
// *bad_format is set when the file opens but holds another format.
std::unique_ptr<Backend> OpenWavCapture(const char* path, const WAVEFORMATEX& format,
                                        bool* bad_format);
std::unique_ptr<Backend> OpenNullBackend(bool capture, const WAVEFORMATEX& format);

// The silence value of a sample byte in the format (0x80 for 8-bit PCM).
inline uint8_t SilenceByte(const WAVEFORMATEX& format) {
  return format.wBitsPerSample == 8 ? 0x80 : 0;
}

}  // namespace zrdsound
