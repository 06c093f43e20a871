#include "p2ptandu/audio_output.h"

#include <mutex>

#include "media/audio/audio_render_factory.h"
#include "p2ptandu/audio_opener.h"
#include "sdk/rtsp/codec.h"

namespace p2ptandu {
namespace {

// Codec id of decoded PCM for the audio playback layer.
constexpr int kPcmCodecId = 4100;

enum class Phase { kNone, kOpening, kOpen, kFailed, kClosed };

}  // namespace

// Shared with the opener's work, which may outlive the output.
struct AudioOutput::State {
  std::mutex mu;  // the fields below, and every call on the render
  Phase phase = Phase::kNone;
  CCliAudioRenderBase* render = nullptr;
  bool on = false;
  int volume = 100;
};

namespace {

// On the opener's thread: a closed output gets nothing, and a render its
// output no longer waits for is released here.
void OpenRender(const std::shared_ptr<AudioOutput::State>& state, int rate, int bits, int channels) {
  {
    std::lock_guard<std::mutex> lock(state->mu);
    if (state->phase != Phase::kOpening) return;
  }
  CCliAudioRenderBase* render = CreateAudioRender(nullptr, kPcmCodecId);
  // A render that did not open plays nothing: the output has no device.
  if (render && render->Open(0, kPcmCodecId, rate, bits, channels) != 0) {
    ReleaseAudioRender(render);
    render = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(state->mu);
    if (state->phase == Phase::kOpening) {
      if (render) {
        render->SetVolume(state->volume);
        render->SetAudioState(state->on);
      }
      state->render = render;
      state->phase = render ? Phase::kOpen : Phase::kFailed;
      render = nullptr;
    }
  }
  ReleaseAudioRender(render);
}

}  // namespace

AudioOutput::AudioOutput(AudioOpener& opener)
    : opener_(opener), state_(std::make_shared<State>()) {}

bool AudioOutput::Play(const AudioFrameInfo& block) {
  std::unique_lock<std::mutex> lock(state_->mu);
  switch (state_->phase) {
    case Phase::kNone: {
      state_->phase = Phase::kOpening;
      lock.unlock();
      std::shared_ptr<State> state = state_;
      const int rate = block.sample_rate, bits = block.bits_per_sample, channels = block.channels;
      opener_.Post([state, rate, bits, channels] { OpenRender(state, rate, bits, channels); });
      return true;
    }
    case Phase::kOpen:
      state_->render->Write(0, block.pcm, block.bytes, 0);
      return true;
    case Phase::kOpening:
    case Phase::kFailed:
      return true;  // no device to play it on: the block is dropped
    case Phase::kClosed:
      break;
  }
  return false;
}

bool AudioOutput::SetAudio(bool on) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->on = on;
  if (state_->render) state_->render->SetAudioState(on);
  return state_->phase != Phase::kFailed;
}

bool AudioOutput::Plays() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->on && state_->phase != Phase::kFailed && state_->phase != Phase::kClosed;
}

void AudioOutput::SetVolume(int volume) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->volume = volume;
  if (state_->render) state_->render->SetVolume(volume);
}

void AudioOutput::Close() {
  CCliAudioRenderBase* render;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    render = state_->render;
    state_->render = nullptr;
    state_->phase = Phase::kClosed;
  }
  ReleaseAudioRender(render);
}

}  // namespace p2ptandu
