#include "media/player/cli_player_stand.h"

#include "media/audio/audio_render_base.h"
#include "media/render/video_render_base.h"
#include "platform/win32/eventlog.h"
#include "sdk/runtime/trace.h"

CCliPlayerStand::CCliPlayerStand(const PlayerCalls& calls) : CCliPlayerBase(calls) {}

CCliPlayerStand::~CCliPlayerStand() {
  zr_trace("StopPlay ________________________________");
  // CClient always stops first; this only covers a player deleted while running.
  CCliPlayerBase::Stop();
  std::lock_guard<std::mutex> lock(talk_lock_);
  if (capturer_) {
    capturer_->RemoveObserver(this);
    calls_.release_audio_capturer(capturer_);
    capturer_ = nullptr;
  }
}

void CCliPlayerStand::OnStopping() {
  std::shared_ptr<CCliAudioRenderBase> audio;
  std::shared_ptr<CCliVideoRenderBase> video;
  {
    std::lock_guard<std::mutex> lock(media_lock_);
    audio.swap(audio_render_);
    video.swap(video_render_);
  }
  // The threads have ended: these are the last references (the deleters
  // close and release).
  audio.reset();
  video.reset();
  if (play_session* session = session_.exchange(nullptr)) calls_.stop_play(session);
}

int CCliPlayerStand::CapturePicture(const char* path) {
  auto render = VideoRender();
  if (render && render->CapturePicture(path) == 0) return 0;
  // No open renderer (none yet, none possible) or no path: the request ends
  // here, and the application hears of it as of any snapshot that failed.
  Notify(ZR_EV_SNAPSHOT_FAILED, -1, path ? path : "");
  return -1;
}

int CCliPlayerStand::SetVolume(int volume) {
  std::lock_guard<std::mutex> lock(media_lock_);
  if (audio_render_) return audio_render_->SetVolume(volume);
  pending_volume_ = volume;
  return 0;
}

int CCliPlayerStand::GetVolume() {
  std::lock_guard<std::mutex> lock(media_lock_);
  // Only a render's own volume is reported: a value kept for a render that
  // may never come (a camera without audio) was never applied.
  return audio_render_ ? audio_render_->GetVolume() : 0;
}

int CCliPlayerStand::SetAudioState(bool on) {
  std::lock_guard<std::mutex> lock(media_lock_);
  if (audio_render_) return audio_render_->SetAudioState(on);
  pending_audio_state_ = on ? 1 : 0;
  return 0;
}

bool CCliPlayerStand::GetAudioState() {
  std::lock_guard<std::mutex> lock(media_lock_);
  return audio_render_ ? audio_render_->GetAudioState() : false;
}
