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
      // A named file that cannot be written is the device failing to open:
      // sound that silently went nowhere would hide it from the application.
      if (!path.empty()) {
        *hr = DSERR_GENERIC;
        return nullptr;
      }
    }
  } else if (kind != "null") {
    auto backend = OpenAlsaBackend(capture, format);
    if (backend) return backend;
  }
  return OpenNullBackend(capture, format);
}

}  // namespace zrdsound
