// The stream thread: one pass that creates the play session. Connecting and
// the connection result (0x30000) are the session's business.
#include "media/player/cli_player_stand.h"

DWORD CCliPlayerStand::StreamThreadProc() {
  if (!run_stream_.load() || GetSession()) return 0;
  // Held before the connect starts: the application may ask about the play
  // from the result's callback, which can come at once.
  play_session* session = calls_.start_play_url(url_, peer_id_, user_, password_, 0, 0,
                                                  reinterpret_cast<void*>(Handle()));
  if (session) calls_.watch_audio(session, &audio_wake_);
  SetSession(session);
  audio_wake_.Wake();
  if (session) calls_.begin_play(session);
  return 0;
}
