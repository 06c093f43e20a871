/*
 * Builds the table of the library's real session functions, factories and clock, for players given
 * no other table.
 */
#include "media/player/player_calls.h"

#include "media/audio/audio_capturer_factory.h"
#include "media/audio/audio_render_factory.h"
#include "media/player/render_factory.h"
#include "platform/win32/time.h"
#include "sdk/clientmgr/play_session.h"
#include "sdk/runtime/wake_signal.h"

namespace {
// Adapts WaitPast to the table's plain function pointer.
void WaitUnlessWoken(WakeSignal* signal, uint64_t seen, DWORD milliseconds) {
  signal->WaitPast(seen, milliseconds);
}
}  // namespace

const PlayerCalls& DefaultPlayerCalls() {
  // Positional: each entry fills the PlayerCalls field in the same place, so the two orders must
  // match. The table is built once, on first use.
  static const PlayerCalls calls = {
      play_session_create,      play_session_begin,           play_session_watch_audio,
      ONVIF_EASY_StopPlay,      ONVIF_EASY_GetVideoFrame,
      ONVIF_EASY_GetAudioFrame, ONVIF_EASY_HasAudio,          ONVIF_EASY_GetTalkFrameSize,
      ONVIF_EASY_SendTalkAudio, ONVIF_EASY_TakeRecordFailure, CreateVideoRender,
      ReleaseVideoRender,
      CreateAudioRender,        ReleaseAudioRender,           CreateAudioCapturer,
      ReleaseAudioCapturer,     GetTickCount,                 Sleep,
      WaitUnlessWoken,
  };
  return calls;
}
