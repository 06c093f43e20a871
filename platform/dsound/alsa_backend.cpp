#include <alsa/asoundlib.h>

#include <mutex>

#include "platform/dsound/backend.h"

namespace zrdsound {
namespace {

// A machine without a sound card makes ALSA complain on stderr when the
// default device is tried; the failure is reported by the buffer's result.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

class AlsaBackend : public Backend {
public:
  AlsaBackend(snd_pcm_t* pcm, bool capture, unsigned frame_bytes)
      : pcm_(pcm), capture_(capture), frame_bytes_(frame_bytes) {}
  ~AlsaBackend() override {
    if (!capture_) snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
  }
  const char* Name() const override { return "alsa"; }
  bool Paced() const override { return true; }

  bool Transfer(uint8_t* data, size_t bytes) override {
    snd_pcm_uframes_t frames = bytes / frame_bytes_;
    while (frames > 0) {
      snd_pcm_sframes_t done =
          capture_ ? snd_pcm_readi(pcm_, data, frames) : snd_pcm_writei(pcm_, data, frames);
      if (done < 0) {
        if (snd_pcm_recover(pcm_, static_cast<int>(done), 1) < 0) return false;
        continue;
      }
      frames -= done;
      data += done * frame_bytes_;
    }
    return true;
  }

private:
  snd_pcm_t* pcm_;
  bool capture_;
  unsigned frame_bytes_;
};

}  // namespace

std::unique_ptr<Backend> OpenAlsaBackend(const char* device, bool capture, const WAVEFORMATEX& format) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { snd_lib_error_set_handler(QuietAlsaErrors); });

  snd_pcm_t* pcm = nullptr;
  // Opened without blocking so that a busy device fails at once.
  if (snd_pcm_open(&pcm, device, capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                   SND_PCM_NONBLOCK) < 0) {
    return nullptr;
  }
  snd_pcm_format_t sample = format.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
  if (snd_pcm_nonblock(pcm, 0) < 0 ||
      snd_pcm_set_params(pcm, sample, SND_PCM_ACCESS_RW_INTERLEAVED, format.nChannels,
                         format.nSamplesPerSec, 1, 100000) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return std::make_unique<AlsaBackend>(pcm, capture, format.nBlockAlign);
}

}  // namespace zrdsound
