#include "platform/dsound/backend.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace zrdsound {
namespace {

// This layer sits below the SDK's settings, so it reads the same variable
// the settings would: ZRONVIF_<NAME>, else the default.
std::string Setting(const char* name, const char* default_value) {
  std::string variable = std::string("ZRONVIF_") + name;
  const char* value = std::getenv(variable.c_str());
  return value ? value : default_value;
}

}  // namespace

std::unique_ptr<Backend> OpenBackend(bool capture, const WAVEFORMATEX& format, HRESULT* hr) {
  *hr = DS_OK;
  std::string kind = Setting("AUDIO_BACKEND", "alsa");
  if (kind == "wav") {
    if (capture) {
      std::string path = Setting("AUDIO_CAPTURE_FILE", "");
      bool bad_format = false;
      auto backend = OpenWavCapture(path.c_str(), format, &bad_format);
      if (bad_format) {
        *hr = DSERR_BADFORMAT;
        return nullptr;
      }
      if (backend) return backend;
    } else {
      std::string path = Setting("AUDIO_PLAYBACK_FILE", "");
      auto backend = OpenWavPlayback(path.c_str(), format);
      if (backend) return backend;
    }
  } else if (kind != "null") {
    auto backend = OpenAlsaBackend(capture, format);
    if (backend) return backend;
  }
  return OpenNullBackend(capture, format);
}

}  // namespace zrdsound
