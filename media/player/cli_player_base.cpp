#include "media/player/cli_player_base.h"

#include <cstring>

#include "media/audio/audio_render_base.h"
#include "media/render/video_render_base.h"
#include "platform/x11window/window_paint.h"
#include "platform/win32/eventlog.h"
#include "sdk/dispatch/client_callback.h"
#include "sdk/dispatch/client_info.h"
#include "sdk/runtime/thread_util.h"
#include "sdk/runtime/trace.h"

namespace {

// Everything a play reports comes from these threads or from what they start
// (its session's connect thread, its renderers), so none of it can come
// before ZRCliStartPlayUrl has returned the handle.
CCliPlayerBase* Announced(void* player) {
  auto* p = static_cast<CCliPlayerBase*>(player);
  zr_handle_wait_announced(p->Handle());
  return p;
}

DWORD VideoEntry(void* player) { return Announced(player)->VideoThreadProc(); }
DWORD AudioEntry(void* player) { return Announced(player)->AudioThreadProc(); }
DWORD StreamEntry(void* player) { return Announced(player)->StreamThreadProc(); }

// Copies at most size - 1 characters; null gives an empty text.
void CopyText(char* out, size_t size, const char* text) {
  const size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) memcpy(out, text, n);
  out[n] = '\0';
}

void Join(HANDLE* thread) {
  if (!*thread) return;
  WaitThreadEnd(*thread);
  CloseThreadHandle(*thread);
  *thread = nullptr;
}

}  // namespace

CCliPlayerBase::CCliPlayerBase(const PlayerCalls& calls) : calls_(calls) {
  callback_ = CSingleton<CClientCallback>::GetInstance();
  info_ = CSingleton<CClientInfo>::GetInstance();
}

CCliPlayerBase::~CCliPlayerBase() {
  CSingleton<CClientInfo>::ReleaseInstance();
  if (holds_queue_) CSingleton<CClientCallback>::ReleaseInstance();
}

void CCliPlayerBase::Notify(int event, int status, const char* text) {
  if (callback_) callback_->NotifyString(Handle(), event, status, text);
}

std::shared_ptr<CCliVideoRenderBase> CCliPlayerBase::VideoRender() {
  std::lock_guard<std::mutex> lock(media_lock_);
  return video_render_;
}

std::shared_ptr<CCliAudioRenderBase> CCliPlayerBase::AudioRender() {
  std::lock_guard<std::mutex> lock(media_lock_);
  return audio_render_;
}

int CCliPlayerBase::GetVideoWidth() {
  auto render = VideoRender();
  return render ? render->GetWidth() : 0;
}

int CCliPlayerBase::GetVideoHeight() {
  auto render = VideoRender();
  return render ? render->GetHeight() : 0;
}

int CCliPlayerBase::GetAudioCodec() {
  auto render = AudioRender();
  return render ? render->GetCodec() : 0;
}

int CCliPlayerBase::GetAudioSampleRate() {
  auto render = AudioRender();
  return render ? render->GetSampleRate() : 0;
}

int CCliPlayerBase::GetAudioBits() {
  auto render = AudioRender();
  return render ? render->GetBitsPerSample() : 0;
}

int CCliPlayerBase::GetAudioChannels() {
  auto render = AudioRender();
  return render ? render->GetChannels() : 0;
}

int CCliPlayerBase::SetOSD(const char* text, int mode, int x, int y) {
  auto render = VideoRender();
  if (!render) return -1;
  render->SetOSD(text, mode, x, y);
  return 0;
}

int CCliPlayerBase::StartPlay(intptr_t window, int render_type, const char* url,
                              const char* peer_id, const char* user, const char* password) {
  Stop();
  CopyText(url_, sizeof url_, url);
  CopyText(peer_id_, sizeof peer_id_, peer_id);
  CopyText(user_, sizeof user_, user);
  CopyText(password_, sizeof password_, password);
  render_type_ = render_type;
  window_ = window;
  opened_.store(0);
  pacer_.Reset();
  run_stream_.store(true);
  run_video_.store(true);
  run_audio_.store(true);
  video_thread_ = BeginThread(VideoEntry, this);
  audio_thread_ = BeginThread(AudioEntry, this);
  stream_thread_ = BeginThread(StreamEntry, this);
  OnStarted();
  return 0;
}

int CCliPlayerBase::StopPlay() {
  zr_trace("+++++++++++++++ StopPlay ");
  // Everything else of the play is queued by now: its threads are joined and
  // its renderers released (a snapshot still waiting reported failed), so
  // 0x12100 can be its last event, the one an application frees its state on.
  Stop();
  if (CClientCallback* queue = callback_) {
    callback_ = nullptr;
    holds_queue_ = false;
    queue->NotifyStringAndRelease(Handle(), ZR_EV_PLAY_STOPPING, 0, "");
  }
  return 0;
}

void CCliPlayerBase::Stop() {
  {
    std::lock_guard<std::mutex> lock(talk_lock_);
    if (capturer_) capturer_->RemoveObserver(this);
  }
  run_stream_.store(false);
  run_video_.store(false);
  run_audio_.store(false);
  audio_wake_.Wake();
  stop_wake_.Wake();
  Join(&video_thread_);
  Join(&audio_thread_);
  Join(&stream_thread_);
  OnStopping();
  opened_.store(0);
  // The renderers that drew into the window are gone: clear it and let its
  // owner repaint it, so the last picture does not stay on it.
  if (window_) {
    RECT client;
    if (GetClientRect(window_, &client)) InvalidateRect(window_, &client, TRUE);
  }
  window_ = 0;
  session_.store(nullptr);
}

void CCliPlayerBase::SetPlayParams(const int params[kPlayParamCount]) {
  for (int i = 0; i < kPlayParamCount; ++i) params_[i].store(params[i]);
}

int CCliPlayerBase::GetPlayParam(int index) const {
  return index >= 0 && index < kPlayParamCount ? params_[index].load() : 0;
}
