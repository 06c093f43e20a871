#pragma once
// The one kind of player that is made: pulls through a play session, draws
// with the renderer of the play's render type, plays PCM through the audio
// render, sends talk audio through the session's back channel.
#include "media/player/cli_player_base.h"
#include "sdk/dispatch/timer.h"

class CCliPlayerStand : public CCliPlayerBase, public CTimer {
public:
  explicit CCliPlayerStand(const PlayerCalls& calls = DefaultPlayerCalls());
  ~CCliPlayerStand() override;

  void OnTimer(const char*) override {}

  // Talk: one captured block to the session's back channel.
  void OnAudioCaptured(const void* data, int length) override;
  DWORD VideoThreadProc() override;
  DWORD AudioThreadProc() override;
  DWORD StreamThreadProc() override;

  void OnStopping() override;
  // Recording is done by the play session (through CClient): -1, -1, false.
  int StartRecord(const char*) override { return -1; }
  int StopRecord() override { return -1; }
  bool IsRecording() override { return false; }
  // Queues a snapshot on the open renderer: 0; else reports it failed and
  // answers -1 (no renderer yet or any more, no path).
  int CapturePicture(const char* path) override;
  int Reserved(int, int) override { return 0; }
  int SetVolume(int volume) override;
  int GetVolume() override;
  int SetAudioState(bool on) override;
  bool GetAudioState() override;
  // The capturer's Open result, or the session's negative frame size.
  int StartTalk() override;
  // -1 without a capturer, else 0.
  int StopTalk() override;
  bool IsTalking() override;
  // PCM from the application to the capturer's observers; 0 without a capturer.
  int InputTalkAudio(const void* data, int length) override;

  void SetSession(play_session* session) { session_.store(session); }
  play_session* GetSession() const { return session_.load(); }

private:
  // One pulled picture through the renderer (made and opened on the first).
  // `started`: the stop signal's count when the video thread began.
  void DrawPicture(const VideoFrameInfo& frame, uint64_t started, bool* no_renderer);
};
