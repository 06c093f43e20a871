#pragma once
// The player behind a play handle (the handle is its address): a stream
// thread creates the play session, a video thread pulls pictures, paces them
// and hands them to a video renderer, an audio thread pulls PCM into an audio
// render. CClient creates, starts, drives, stops and deletes it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "include/ZROnvif.h"
#include "media/audio/audio_capturer_base.h"
#include "media/player/picture_pacer.h"
#include "media/player/player_calls.h"
#include "platform/win32/types.h"
#include "sdk/runtime/handle_values.h"
#include "sdk/runtime/wake_signal.h"

class CClientCallback;
class CClientInfo;
class CCliVideoRenderBase;
class CCliAudioRenderBase;
struct play_session;

class CCliPlayerBase : public CCliAudioCapturerObserver {
public:
  static constexpr size_t kUrlSize = 240;   // at most 239 characters
  static constexpr size_t kTextSize = 64;   // peer id, user, password: at most 63
  static constexpr int kAudioCodecId = 4100;
  static constexpr int kPlayParamCount = 8;

  explicit CCliPlayerBase(const PlayerCalls& calls);
  CCliPlayerBase(const CCliPlayerBase&) = delete;
  CCliPlayerBase& operator=(const CCliPlayerBase&) = delete;

  void OnAudioCaptured(const void* data, int length) override = 0;
  virtual DWORD VideoThreadProc() = 0;
  virtual DWORD AudioThreadProc() = 0;
  virtual DWORD StreamThreadProc() = 0;
  virtual ~CCliPlayerBase();

  virtual void SetKeepAspect(int value) { render_option1_.store(value); }
  virtual void SetRenderFlag(int value) { render_option2_.store(value); }
  // The renderer's picture size; 0 while there is no renderer.
  virtual int GetVideoWidth();
  virtual int GetVideoHeight();
  // The audio render's format; 0 while there is none.
  virtual int GetAudioCodec();
  virtual int GetAudioSampleRate();
  virtual int GetAudioBits();
  virtual int GetAudioChannels();
  virtual void OnStarted() {}
  virtual void OnStopping() {}
  virtual int StartRecord(const char* path) = 0;
  virtual int StopRecord() = 0;
  virtual bool IsRecording() = 0;
  virtual int CapturePicture(const char* path) = 0;
  virtual int Reserved(int a, int b) = 0;
  virtual int SetVolume(int volume) = 0;
  virtual int GetVolume() = 0;
  virtual int SetAudioState(bool on) = 0;
  virtual bool GetAudioState() = 0;
  virtual int StartTalk() = 0;
  virtual int StopTalk() = 0;
  virtual bool IsTalking() = 0;
  virtual int InputTalkAudio(const void* data, int length) = 0;
  // Sets the renderer's on-screen text; 0, or -1 while there is no renderer.
  virtual int SetOSD(const char* text, int mode, int x, int y);

  // Stops what runs, then starts the video, audio and stream threads; 0.
  int StartPlay(intptr_t window, int render_type, const char* url, const char* peer_id,
                const char* user, const char* password);
  // Stop, then queues 0x12100 as the play's last event; 0. The player's
  // reference to the event queue goes with that event, so it is delivered
  // even when this was the queue's last user.
  int StopPlay();
  // Joins the threads and releases the renderers and the session.
  void Stop();
  void SetPlayParams(const int params[kPlayParamCount]);
  // The fourth is the frame rate of recordings.
  int GetPlayParam(int index) const;

  bool IsOpened() const { return opened_.load() != 0; }
  const char* url() const { return url_; }
  const char* peer_id() const { return peer_id_; }
  const char* user() const { return user_; }
  const char* password() const { return password_; }

  // The play handle: a value of its own, never the player's address (see
  // sdk/runtime/handle_values.h).
  ZRHandle Handle() const { return handle_; }

protected:
  void Notify(int event, int status, const char* text);
  std::shared_ptr<CCliVideoRenderBase> VideoRender();
  std::shared_ptr<CCliAudioRenderBase> AudioRender();

  const PlayerCalls calls_;
  const ZRHandle handle_ = zr_handle_new();
  CClientCallback* callback_ = nullptr;  // null once StopPlay handed it over
  bool holds_queue_ = true;               // the reference is still the player's
  CClientInfo* info_ = nullptr;

  // Written by the video and audio threads; application threads take copies
  // under the lock, so a renderer lives while any of them uses it.
  std::mutex media_lock_;
  std::shared_ptr<CCliVideoRenderBase> video_render_;
  std::shared_ptr<CCliAudioRenderBase> audio_render_;
  // Volume and audio state set before the audio render exists (-1: none);
  // applied when it is created.
  int pending_volume_ = -1;
  int pending_audio_state_ = -1;

  std::mutex talk_lock_;
  CCliAudioCapturerBase* capturer_ = nullptr;
  const std::string device_kind_;  // handed to CreateAudioCapturer

  intptr_t window_ = 0;
  int render_type_ = -1;
  std::atomic<int> render_option1_{0};
  std::atomic<int> render_option2_{0};
  std::atomic<int> opened_{0};
  std::atomic<bool> run_stream_{false};
  std::atomic<bool> run_video_{false};
  std::atomic<bool> run_audio_{false};
  // The audio thread sleeps on it: woken by the session (audio queued, the
  // connection changed), by the new session and by the stop.
  WakeSignal audio_wake_;
  // Woken by the stop: the video thread's idle and pacing sleeps end at once.
  WakeSignal stop_wake_;
  HANDLE video_thread_ = nullptr;
  HANDLE audio_thread_ = nullptr;
  HANDLE stream_thread_ = nullptr;
  std::atomic<play_session*> session_{nullptr};
  std::atomic<int> params_[kPlayParamCount] = {};
  char url_[kUrlSize] = {};
  char peer_id_[kTextSize] = {};
  char user_[kTextSize] = {};
  char password_[kTextSize] = {};

  // The last audio format played (set when the audio render is created).
  std::atomic<int> last_codec_{0};
  std::atomic<int> last_rate_{0};
  std::atomic<int> last_bits_{0};
  std::atomic<int> last_channels_{0};

  CPicturePacer pacer_;  // video thread only
};
