// Play sessions: start, the connect thread with event 0x30000, and stop.
#include <cstring>
#include <new>

#include "platform/win32/eventlog.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "sdk/clientmgr/clientmgr.h"
#include "sdk/clientmgr/play_session.h"
#include "sdk/rtsp/rtsp_client.h"
#include "sdk/runtime/app_callback.h"
#include "sdk/runtime/library_life.h"
#include "sdk/runtime/thread_util.h"
#include "sdk/runtime/bounded_copy.h"
#include "sdk/runtime/trace.h"
#include "sdk/runtime/wake_signal.h"

namespace {

void copy_text(char* field, size_t size, const char* text) {
  bounded_copy(field, size, text, CopyOverflow::kTruncate);
}

rtsp_client* client_of(const play_session* s) {
  return s->client > 0 ? reinterpret_cast<rtsp_client*>(s->client) : nullptr;
}

void free_session(play_session* s) {
  if (rtsp_client* client = client_of(s)) clientmgr_destroy_owned_rtsp(s->manager, client);
  delete s;
}

void wake_audio_watch(void* argument) {
  auto* s = static_cast<play_session*>(argument);
  std::lock_guard<std::mutex> hold(s->audio_watch_lock);
  if (WakeSignal* signal = s->audio_watch.load()) signal->Wake();
}

// Event 0x30000 to the application, holding no lock. A play stopped in the
// meantime is not reported: nobody waits for it.
void report_play_result(play_session* s, int status) {
  const zr_app_callback app = zr_app_callback_get();
  if (!app.fn || s->done.load()) return;
  zr_trace("---------CB_RES_STARTPLAY-------");
  AppCallbackScope in_app;
  app.fn(app.user, reinterpret_cast<ZRHandle>(s->player), CB_RES_STARTPLAY, status, 0, nullptr, 0);
}

// Called on the client's receive thread: only wakes the connect thread.
void wake_watch(void* argument) {
  auto* s = static_cast<play_session*>(argument);
  std::lock_guard<std::mutex> hold(s->watch_lock);
  s->watch_changed.notify_all();
}

// Waits until the play is stopped or the camera's connection ends; an ended
// connection makes the play a failed one, told to the application once.
void watch_connection(play_session* s, rtsp_client* client) {
  {
    std::unique_lock<std::mutex> hold(s->watch_lock);
    s->watch_changed.wait(hold, [&] { return s->done.load() || client->conn_ended.load(); });
  }
  if (s->done.load()) return;
  s->connected.store(0);
  wake_audio_watch(s);
  clientmgr_log("play %p: the camera's connection ended", s->player);
  report_play_result(s, -1);
}

DWORD play_connect_thread(void* argument) {
  auto* s = static_cast<play_session*>(argument);
  s->connect_thread_id.store(GetCurrentThreadId());
  if (!s->done.load() && s->connect_state.load() == 1) {
    rtsp_client* client = client_of(s);
    // A play whose client could not be made (no or a bad URL, no client
    // manager) fails here, on this thread, like one that cannot connect.
    int rc = client ? clientmgr_start_rtsp(s->manager, client)
                    : (s->client < 0 ? static_cast<int>(s->client) : -1);
    clientmgr_log("play %p: rtsp open %d", s->player, rc);
    if (rc == 0) {
      if (clientmgr_has_audio(s->manager, client) == 1)
        clientmgr_set_audio_enabled(s->manager, client, 1);
      s->connected.store(1);
    }
    wake_audio_watch(s);
    report_play_result(s, rc == 0 ? 0 : -1);
    if (rc == 0) watch_connection(s, client);
  }
  s->connect_state.store(2);
  s->done.store(1);
  if (s->free_at_thread_end.load()) {
    // Stopped from the callback above: nobody else will join this thread.
    HANDLE self;
    {
      std::lock_guard<std::mutex> hold(s->thread_lock);
      self = s->connect_thread;
      s->connect_thread = nullptr;
    }
    free_session(s);
    if (self) CloseHandle(self);
  }
  return 0;
}

}  // namespace

play_session* play_session_create(const char* url, const char* peer_id, const char* user,
                                  const char* password, int video_mode, int audio_mode,
                                  void* player) {
  auto* s = new (std::nothrow) play_session;
  if (!s) return nullptr;
  s->p2p = play_rewrite_url(url, peer_id, s->url, sizeof s->url);
  s->manager = clientmgr_default();
  s->player = player;
  s->video_mode = video_mode;
  s->audio_mode = audio_mode;
  copy_text(s->peer_id, sizeof s->peer_id, peer_id);
  copy_text(s->user, sizeof s->user, user);
  copy_text(s->password, sizeof s->password, password);
  s->connect_state.store(1);
  s->client = clientmgr_create_rtsp(s->manager, url ? s->url : nullptr, s->peer_id, s->user,
                                    s->password, video_mode, audio_mode);
  if (s->client > 0) {
    rtsp_client* client = client_of(s);
    client->on_conn_ended = wake_watch;
    client->on_conn_ended_user = s;
    client->on_audio_queued = wake_audio_watch;
    client->on_audio_queued_user = s;
  }
  return s;
}

void play_session_begin(play_session* s) {
  if (!s) return;
  std::lock_guard<std::mutex> hold(s->thread_lock);
  if (s->connect_thread || s->done.load()) return;
  thread_start_ex(&s->connect_thread, 0, play_connect_thread, s);
  if (!s->connect_thread) {
    s->connect_state.store(2);
    s->done.store(1);
  }
}

void play_session_watch_audio(play_session* s, WakeSignal* signal) {
  if (!s) return;
  std::lock_guard<std::mutex> hold(s->audio_watch_lock);
  s->audio_watch.store(signal);
}

play_session* ONVIF_EASY_StartPlayUrl(const char* url, const char* peer_id, const char* user,
                                      const char* password, int video_mode, int audio_mode,
                                      void* player) {
  play_session* s =
      play_session_create(url, peer_id, user, password, video_mode, audio_mode, player);
  play_session_begin(s);
  return s;
}

void ONVIF_EASY_StopPlay(play_session* s) {
  if (!s) return;
  // The player goes once this returns, perhaps before the receive thread.
  play_session_watch_audio(s, nullptr);
  HANDLE thread;
  {
    std::lock_guard<std::mutex> hold(s->thread_lock);
    thread = s->connect_thread;
  }
  if (thread) {
    // Marked done before the opening is aborted, so that the aborted opening
    // is not reported: nobody waits for the result of a stopped play.
    s->connect_state.store(2);
    std::lock_guard<std::mutex> hold(s->watch_lock);
    s->done.store(1);
    s->watch_changed.notify_all();
  }
  if (rtsp_client* client = client_of(s)) clientmgr_stop_owned_rtsp(s->manager, client);
  if (thread) {
    if (s->connect_thread_id.load() == GetCurrentThreadId()) {
      // Called from the application's callback on the connect thread: joining
      // it here would wait for ourselves. The thread frees the session as it ends.
      s->free_at_thread_end.store(1);
      return;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  free_session(s);
}
