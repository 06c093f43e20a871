// The audio thread: pulls PCM while the stream has audio, makes and opens the
// audio render on the first block (applying the volume and audio state the
// application set before) and writes every block into it.
#include <string>

#include "media/audio/audio_render_base.h"
#include "media/player/cli_player_stand.h"
#include "sdk/rtsp/codec.h"

namespace {
// The audio thread sleeps until it is woken (audio queued, the connection
// changed, the session made, the stop); the time-out is only a safety net.
constexpr uint32_t kIdleWaitMs = 1000;
}  // namespace

DWORD CCliPlayerStand::AudioThreadProc() {
  std::shared_ptr<CCliAudioRenderBase> render;
  bool no_render = false;  // none could be made: blocks are dropped
  while (run_audio_.load()) {
    // Read before looking for work, so that a wake-up in between is not lost.
    const uint64_t seen = audio_wake_.Count();
    play_session* session = GetSession();
    if (!session) {
      audio_wake_.WaitPast(seen, kIdleWaitMs);
      continue;
    }
    if (!calls_.has_audio(session)) {
      run_audio_.store(false);
      break;
    }
    AudioFrameInfo block{};
    const int pulled = calls_.get_audio_frame(session, &block);
    if (pulled != 0) {
      audio_wake_.WaitPast(seen, kIdleWaitMs);
      continue;
    }
    if (!render && !no_render) {
      last_codec_.store(kAudioCodecId);
      last_rate_.store(block.sample_rate);
      last_bits_.store(block.bits_per_sample);
      last_channels_.store(block.channels);
      CCliAudioRenderBase* made = calls_.create_audio_render(this, kAudioCodecId);
      if (!made) {
        no_render = true;
        continue;
      }
      made->SetEventHandle(Handle());
      auto release = calls_.release_audio_render;
      render.reset(made, [release](CCliAudioRenderBase* r) { release(r); });
      const int code =
          render->Open(window_, kAudioCodecId, block.sample_rate, block.bits_per_sample, block.channels);
      // A render whose Open failed stays: its Write refuses the data.
      if (code != 0) Notify(ZR_EV_RENDER_OPEN_FAILED, -1, std::to_string(code).c_str());
      std::lock_guard<std::mutex> lock(media_lock_);
      audio_render_ = render;
      if (pending_volume_ >= 0) render->SetVolume(pending_volume_);
      if (pending_audio_state_ >= 0) render->SetAudioState(pending_audio_state_ == 1);
      pending_volume_ = -1;
      pending_audio_state_ = -1;
    }
    if (render) render->Write(0, block.pcm, block.bytes, 0);
  }
  return 0;
}
