#pragma once
// A play session ties one player to one RTSP client: it opens the client on a
// connect thread of its own, reports the result to the application (event
// 0x30000), and hands decoded pictures and PCM to the player's threads.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/win32/types.h"

class WakeSignal;

struct clientmgr;
struct rtsp_client;
struct VideoFrameInfo;
struct AudioFrameInfo;

struct play_session {
  void* player = nullptr;             // the handle of its events
  clientmgr* manager = nullptr;
  intptr_t client = 0;                // the rtsp_client, or the negative code of its creation
  int p2p = 0;
  int video_mode = 0;
  int audio_mode = 0;
  char url[512] = {};
  char peer_id[64] = {};
  char user[64] = {};
  char password[64] = {};
  std::atomic<int> connect_state{0};  // 1 connect requested, 2 done
  std::atomic<int> connected{0};      // gate of every pull
  std::atomic<int> done{0};
  std::mutex thread_lock;             // the handle is stored before the thread may read it
  HANDLE connect_thread = nullptr;
  std::atomic<DWORD> connect_thread_id{0};
  std::atomic<int> free_at_thread_end{0};  // stopped from its own callback
  // After a successful opening the connect thread waits here for the stop or
  // for the end of the camera's connection (reported once as a failed play).
  std::mutex watch_lock;
  std::condition_variable watch_changed;
  // Woken when audio is queued and when the connection's state changes, so
  // that the player's audio thread sleeps until there is something to pull.
  // The signal is the player's: its lock is held while it is woken, and the
  // stop clears it under that lock, so that no wake reaches a player that has
  // gone while the receive thread still runs (a stop from the play's own
  // callback frees the session only when the connect thread ends).
  std::mutex audio_watch_lock;
  std::atomic<WakeSignal*> audio_watch{nullptr};
};

// The URL a play uses: with a peer id, the camera's host becomes 127.0.0.1
// (the P2P service forwards that port); without, the URL as given. Returns the
// P2P flag (1 with a peer id).
int play_rewrite_url(const char* url, const char* peer_id, char* out, size_t size);

// The two halves of a start, for a player that must hold the session before
// its result (0x30000) can be told: the session without its connect thread
// (null only when it cannot be allocated), then the connect thread.
play_session* play_session_create(const char* url, const char* peer_id, const char* user,
                                  const char* password, int video_mode, int audio_mode,
                                  void* player);
void play_session_begin(play_session* session);
// The signal to wake when the session has audio to pull or its connection
// changed (connected, failed, ended); set before play_session_begin. It must
// outlive the session.
void play_session_watch_audio(play_session* session, WakeSignal* signal);

// Both halves at once. Null only when the session cannot be allocated.
play_session* ONVIF_EASY_StartPlayUrl(const char* url, const char* peer_id, const char* user,
                                      const char* password, int video_mode, int audio_mode,
                                      void* player);
// When the connection of a connected play ends (closed, reset, receive
// error), the application gets event 0x30000 with status -1 once, and the
// play answers as one that failed (pulls -1) until it is stopped.
//
// Aborts the opening, waits for the connect thread and frees everything. From
// the connect thread itself (the application's 0x30000 callback) the free is
// left to the end of that thread.
void ONVIF_EASY_StopPlay(play_session* session);

// -1 unless the session has a client and is connected; else the pull's code.
int ONVIF_EASY_GetVideoFrame(play_session* session, VideoFrameInfo* out);
int ONVIF_EASY_GetAudioFrame(play_session* session, AudioFrameInfo* out);
// 0 for a null session; 1 until connected; then whether the stream has audio.
int ONVIF_EASY_HasAudio(play_session* session);
// -1 unless connected, -2 without a backchannel, else the talk frame size.
int ONVIF_EASY_GetTalkFrameSize(play_session* session);
int ONVIF_EASY_SendTalkAudio(play_session* session, const uint8_t* pcm, int len);

// 0 when the recording started; -1 for a null session.
int ONVIF_EASY_StartRecord(play_session* session, int frame_rate, const char* path);
// 0 when a recording was stopped, negative when none ran or the session is gone.
int ONVIF_EASY_StopRecord(play_session* session);
// 0 while the session is known and writes no recording; otherwise non-zero.
int ONVIF_EASY_IsRecording(play_session* session);
// 1 with the path, once, when the session's recording ended on a failed
// write since the last call; else 0 (also for a null session).
int ONVIF_EASY_TakeRecordFailure(play_session* session, std::string* path);
