// Plays: each export finds its play under the play-map lock and forwards to
// the play's CClient while holding it, so a play cannot be freed under a
// running export; ZRCliStopPlay holds the lock only to take the play out.
#include <memory>

#include "include/ZROnvif.h"
#include "media/player/cli_player_base.h"
#include "sdk/client/client.h"
#include "sdk/client/play_registry.h"
#include "sdk/exports/export_guard.h"
#include "sdk/runtime/app_callback.h"
#include "sdk/runtime/handle_values.h"
#include "sdk/runtime/library_life.h"

namespace {

// Runs `call` on the play's client under the play-map lock; `unknown` when
// the handle is not a live play.
template <class Call>
int WithPlay(ZRHandle play, int unknown, Call&& call) {
  return ExportGuard(unknown, [&] {
    PlayRegistry& registry = PlayRegistry::Instance();
    std::lock_guard<std::recursive_mutex> lock(registry.lock());
    PlayEntry* entry = registry.Find(play);
    return entry ? call(*entry->client) : unknown;
  });
}

}  // namespace

extern "C" {

ZRONVIF_API ZRHandle ZRCliStartPlayUrl(const char* url, const char* peer_id, const char* user,
                                       const char* password, intptr_t window) {
  return ExportGuard<ZRHandle>(0, [&]() -> ZRHandle {
    PlayRegistry& registry = PlayRegistry::Instance();
    // A library that is not running starts no play: nothing of it would be
    // stopped by ZRCliUnInit, and its events would come after it.
    auto running = [&] {
      std::lock_guard<std::recursive_mutex> lock(registry.lock());
      return LibraryAdmitsCalls();
    };
    if (!running()) return 0;
    // The probe makes and destroys a whole device (about a second in software
    // rendering): every other play export would wait for it under the lock.
    const int render_type = ChooseRenderType(window);
    // A client that is not kept goes after the lock is released: its end may
    // wait for the event queue, whose callback may call a play export.
    std::unique_ptr<CClient> client;
    std::lock_guard<std::recursive_mutex> lock(registry.lock());
    if (!LibraryAdmitsCalls()) return 0;
    auto entry = std::make_unique<PlayEntry>();
    client = std::make_unique<CClient>();
    const zr_app_callback callback = zr_app_callback_get();
    client->SetCallback(callback.fn, callback.user);
    CCliPlayerBase* player = client->StartPlayUrl(url, peer_id, user, password, window, render_type);
    if (!player) return 0;
    // Declared after the client: a way out that destroys it (which joins the
    // player's threads, waiting for this) announces first.
    AnnounceOnExit announce(player->Handle());
    entry->handle = player->Handle();
    entry->client = client.release();
    entry->owns_client = 1;
    registry.Add(entry.get());
    return entry.release()->handle;
  });
}

ZRONVIF_API void ZRCliStopPlay(ZRHandle play) {
  if (!play) return;
  ExportGuardVoid([&] {
    PlayEntry* entry;
    {
      PlayRegistry& registry = PlayRegistry::Instance();
      std::lock_guard<std::recursive_mutex> lock(registry.lock());
      entry = registry.Remove(play);
    }
    // From here on no other export reaches the play; the stop runs unlocked.
    if (entry) StopPlayEntry(entry);
  });
}

ZRONVIF_API void ZRCliSetPlayParams(ZRHandle play, int p1, int p2, int p3, int frame_rate, int p5,
                                    int p6, int p7, int p8) {
  const int params[8] = {p1, p2, p3, frame_rate, p5, p6, p7, p8};
  WithPlay(play, 0, [&](CClient& client) {
    client.SetPlayParams(play, params);
    return 0;
  });
}

ZRONVIF_API int ZRCliPlayerSetOsd(ZRHandle play, const char* text, int mode, int x, int y) {
  if (!play) return ZR_ERR_NULL_HANDLE;
  return WithPlay(play, ZR_ERR_UNKNOWN_HANDLE,
                  [&](CClient& client) { return client.SetOsd(play, text, mode, x, y); });
}

ZRONVIF_API int ZRCPlayerSetVolume(ZRHandle play, int volume) {
  if (!play) return ZR_ERR_NULL_HANDLE;
  return WithPlay(play, ZR_ERR_UNKNOWN_HANDLE,
                  [&](CClient& client) { return client.SetVolume(play, volume); });
}

ZRONVIF_API int ZRCPlayerGetVolume(ZRHandle play) {
  if (!play) return ZR_ERR_NULL_HANDLE;
  return WithPlay(play, ZR_ERR_UNKNOWN_HANDLE,
                  [&](CClient& client) { return client.GetVolume(play); });
}

ZRONVIF_API int ZRCPlayerSetAudioState(ZRHandle play, int state) {
  if (!play) return ZR_ERR_NULL_HANDLE;
  return WithPlay(play, ZR_ERR_UNKNOWN_HANDLE,
                  [&](CClient& client) { return client.SetAudioState(play, state); });
}

ZRONVIF_API int ZRCPlayerGetAudioState(ZRHandle play) {
  if (!play) return ZR_ERR_NULL_HANDLE;
  return WithPlay(play, ZR_ERR_UNKNOWN_HANDLE,
                  [&](CClient& client) { return client.GetAudioState(play) == 1 ? 1 : 0; });
}

ZRONVIF_API int ZRCStartRecord(ZRHandle play, const char* path) {
  if (!play) return ZR_ERR_NULL_HANDLE;
  return WithPlay(play, ZR_ERR_UNKNOWN_HANDLE,
                  [&](CClient& client) { return client.StartRecord(play, path); });
}

ZRONVIF_API int ZRCStopRecord(ZRHandle play) {
  if (!play) return ZR_ERR_NULL_HANDLE;
  return WithPlay(play, ZR_ERR_UNKNOWN_HANDLE,
                  [&](CClient& client) { return client.StopRecord(play); });
}

ZRONVIF_API int ZRCIsRecording(ZRHandle play) {
  if (!play) return ZR_ERR_NULL_HANDLE;
  // 1 exactly when the client says the session records nothing.
  return WithPlay(play, ZR_ERR_UNKNOWN_HANDLE,
                  [&](CClient& client) { return client.IsRecording(play) ? 0 : 1; });
}

ZRONVIF_API int ZRCStartAudio(ZRHandle play) {
  if (!play) return ZR_ERR_NULL_HANDLE;
  return WithPlay(play, ZR_ERR_UNKNOWN_HANDLE,
                  [&](CClient& client) { return client.StartTalk(play); });
}

ZRONVIF_API void ZRCStopAudio(ZRHandle play) {
  if (!play) return;
  WithPlay(play, 0, [&](CClient& client) { return client.StopTalk(play); });
}

ZRONVIF_API int ZRCliCapturePic(ZRHandle play, const char* path) {
  if (!play) return ZR_ERR_NULL_HANDLE;
  return WithPlay(play, ZR_ERR_UNKNOWN_HANDLE,
                  [&](CClient& client) { return client.CapturePic(play, path); });
}

}  // extern "C"
