#pragma once
// What the player calls out to: the play session, the renderer and audio
// factories and the clock. A player takes the table at construction, so that
// tests can drive its threads with a stand-in session, renderers and clock.
#include <cstdint>
#include <string>

#include "platform/win32/types.h"

struct play_session;
struct VideoFrameInfo;
struct AudioFrameInfo;
class CCliPlayerBase;
class CCliVideoRenderBase;
class CCliAudioRenderBase;
class CCliAudioCapturerBase;
class WakeSignal;

struct PlayerCalls {
  // Makes the session; begin_play then starts its connecting. The player holds
  // the session in between, so that the result of the connect finds it. The
  // last argument is the play handle the session's events carry.
  play_session* (*start_play_url)(const char* url, const char* peer_id, const char* user,
                                  const char* password, int video_mode, int audio_mode,
                                  void* player);
  void (*begin_play)(play_session* session);
  // The signal the session wakes when it has audio to pull or its connection
  // changed; set before begin_play.
  void (*watch_audio)(play_session* session, WakeSignal* signal);
  void (*stop_play)(play_session* session);
  int (*get_video_frame)(play_session* session, VideoFrameInfo* out);
  int (*get_audio_frame)(play_session* session, AudioFrameInfo* out);
  int (*has_audio)(play_session* session);
  int (*get_talk_frame_size)(play_session* session);
  int (*send_talk_audio)(play_session* session, const uint8_t* pcm, int len);
  // 1 with the file's path, once, when the session's recording ended on a
  // failed write.
  int (*take_record_failure)(play_session* session, std::string* path);

  CCliVideoRenderBase* (*create_video_render)(CCliPlayerBase* player, int render_type);
  int (*release_video_render)(CCliVideoRenderBase* render);
  CCliAudioRenderBase* (*create_audio_render)(CCliPlayerBase* player, int codec_id);
  int (*release_audio_render)(CCliAudioRenderBase* render);
  CCliAudioCapturerBase* (*create_audio_capturer)(const char* device_kind);
  int (*release_audio_capturer)(CCliAudioCapturerBase* capturer);

  DWORD (*tick_count)();
  void (*sleep_ms)(DWORD milliseconds);
  // Sleeps up to ms unless `signal` moved past `seen` (a stop); it ends then.
  void (*wait_ms)(WakeSignal* signal, uint64_t seen, DWORD milliseconds);
};

// The library's own: the play session functions, the real factories, the
// system tick count and sleep.
const PlayerCalls& DefaultPlayerCalls();
