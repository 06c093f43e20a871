// The RTSP-client registry calls: create, open, stop, destroy, audio state.
#include <cstring>
#include <new>

#include "platform/win32/time.h"
#include "sdk/clientmgr/clientmgr_internal.h"
#include "sdk/rtsp/rtsp_client.h"
#include "sdk/rtsp/rtsp_media.h"
#include "sdk/runtime/hashtab.h"
#include "sdk/runtime/recbuf.h"

namespace {

// The RTSP client's log lines go to the manager's log.
void client_log(void*, const char* line) { clientmgr_log("%s", line); }

void log_stamped(const char* text, intptr_t value) {
  SYSTEMTIME t{};
  GetSystemTime(&t);
  clientmgr_log("%04u-%02u-%02u %02u:%02u:%02u.%03u %s %ld", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds, text, static_cast<long>(value));
}

// Closes what the client still holds (its recording, its session and receive
// thread) and frees it; no call can reach it any more.
void free_client(rtsp_client* client) {
  clientmgr_record_close(client);
  rtsp_client_teardown(client);
  rtsp_client_free(client);
}

}  // namespace

intptr_t clientmgr_create_rtsp(clientmgr* manager, const char* url, const char* peer_id,
                               const char* user, const char* password, int video_mode,
                               int audio_mode) {
  ManagerHold hold(manager);
  if (hold.status() != 0) return hold.status();
  if (!url || !*url) return -4;
  const bool p2p = peer_id && *peer_id;
  log_stamped("rtsp_client_new", p2p ? 1 : 0);
  rtsp_client* client = rtsp_client_new(url, user ? user : "", password ? password : "",
                                        p2p ? rtsp_conn_p2p : rtsp_conn_tcp, video_mode, audio_mode);
  log_stamped("rtsp_client_new:", client ? 0 : -1);
  if (!client) return -3;
  client->manager = manager;
  client->log = client_log;
  rtsp_client_set_peer_id(client, peer_id);
  auto* slot = new (std::nothrow) client_slot;
  if (!slot) {
    rtsp_client_free(client);
    return -3;
  }
  slot->client = client;
  HashtabLock list(manager->rtsp_list);
  hashtab_insert(manager->rtsp_list, client, slot);
  return reinterpret_cast<intptr_t>(client);
}

int clientmgr_start_rtsp(clientmgr* manager, rtsp_client* client) {
  {
    ClientHold hold(manager, client);
    if (hold.status() != 0) return hold.status();
  }
  // The opening holds no list lock: it may take seconds, and a stop must get in.
  return rtsp_open_session(client, client->peer_id);
}

int clientmgr_stop_rtsp(clientmgr* manager, rtsp_client* client) {
  // Only sets the stop flag and closes the socket: it takes the list locks
  // alone, so it never waits for a call in progress on the client.
  ManagerHold hold(manager);
  if (hold.status() != 0) return hold.status();
  HashtabLock list(manager->rtsp_list);
  if (!clientmgr_find_slot(manager, client)) return -4;
  rtsp_client_stop(client);
  return 0;
}

int clientmgr_destroy_rtsp(clientmgr* manager, rtsp_client* client) {
  client_slot* slot;
  {
    ManagerHold hold(manager);
    if (hold.status() != 0) return hold.status();
    HashtabLock list(manager->rtsp_list);
    slot = clientmgr_find_slot(manager, client);
    if (!slot) return -3;
    // From here no call can start on the client.
    slot->closing = true;
    hashtab_remove(manager->rtsp_list, client);
  }
  {
    // The calls counted in before the removal (a pull's decode at most, per
    // player thread) end first.
    std::unique_lock<std::mutex> state(slot->state_lock);
    slot->idle.wait(state, [&] { return slot->users == 0; });
  }
  delete slot;
  free_client(client);
  return 0;
}

int clientmgr_stop_owned_rtsp(clientmgr* manager, rtsp_client* client) {
  if (!client) return -3;
  const int rc = clientmgr_stop_rtsp(manager, client);
  // Not in any list: its manager was freed under it, and nothing but its
  // owner can reach it now.
  if (rc != 0) rtsp_client_stop(client);
  return rc;
}

int clientmgr_destroy_owned_rtsp(clientmgr* manager, rtsp_client* client) {
  if (!client) return -3;
  const int rc = clientmgr_destroy_rtsp(manager, client);
  if (rc != 0) free_client(client);
  return rc;
}

int clientmgr_has_audio(clientmgr* manager, rtsp_client* client) {
  ClientHold hold(manager, client);
  if (hold.status() != 0) return hold.status();
  rtsp_media* media = client->media;
  return media && media->audio_track && media->audio_track->audio_decoder ? 1 : 0;
}

int clientmgr_set_audio_enabled(clientmgr* manager, rtsp_client* client, int on) {
  ClientHold hold(manager, client);
  if (hold.status() != 0) return hold.status();
  rtsp_media* media = client->media;
  rtsp_track* track = media ? media->audio_track : nullptr;
  if (!track || !track->audio_decoder) return -4;
  int value = on ? 1 : 0;
  if (track->enabled.exchange(value) != value) {
    // Payloads from before the change are stale either way.
    std::lock_guard<std::mutex> ring(media->audio_lock);
    if (media->audio) recbuf_reset(media->audio);
  }
  return 0;
}
