#include "platform/dsound/backend.h"

#include <cstring>
#include <string>

#include "platform/settings/zronvif_settings.h"

namespace zrdsound {

std::unique_ptr<Backend> OpenBackend(bool capture, const WAVEFORMATEX& format, HRESULT* hr) {
  *hr = DS_OK;
  std::string kind = zr_setting("AUDIO_BACKEND");
  if (kind == "wav") {
    if (capture) {
      std::string path = zr_setting("AUDIO_CAPTURE_FILE");
      bool bad_format = false;
      auto backend = OpenWavCapture(path.c_str(), format, &bad_format);
      if (bad_format) {
        *hr = DSERR_BADFORMAT;
        return nullptr;
      }
      if (backend) return backend;
    } else {
      std::string path = zr_setting("AUDIO_PLAYBACK_FILE");
      auto backend = OpenWavPlayback(path.c_str(), format);
      if (backend) return backend;
      // A file named but not writable (its folder missing, say): the sound
      // would go nowhere while the device claimed to play it.
      if (!path.empty()) {
        *hr = DSERR_NODRIVER;
        return nullptr;
      }
    }
  } else if (kind != "null") {
    auto backend = OpenAlsaBackend(zr_setting("AUDIO_DEVICE").c_str(), capture, format);
    if (backend) return backend;
    // No such device, or none that takes the format: silence in its place
    // would claim a sound nobody hears.
    *hr = DSERR_NODRIVER;
    return nullptr;
  }
  return OpenNullBackend(capture, format);
}

}  // namespace zrdsound
