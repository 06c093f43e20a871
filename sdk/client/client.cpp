/*
 * Keeps the players of one play client in a map by handle; each per-play export looks its handle
 * up and forwards to that player or to the ONVIF recording calls. The constructor takes the client
 * info and callback singletons, registers with the callback as an observer and starts an idle
 * worker; the destructor stops the worker, unregisters, stops and releases the remaining players,
 * then releases the singletons. The render type comes from a replaceable probe, else the built-in
 * detection.
 */
#include "sdk/client/client.h"

#include "media/player/player_factory.h"
#include "media/player/render_factory.h"
#include "sdk/clientmgr/play_session.h"
#include "sdk/runtime/handle_values.h"
#include "sdk/runtime/thread_util.h"

namespace {
// Atomic, so a store from one thread and a load from another do not race; null means the built-in
// detection.
std::atomic<RenderTypeProbe> render_type_probe{nullptr};

}  // namespace

// The client's idle worker: it has no work and only waits for the stop,
// asleep until the destructor wakes it.
DWORD CClient::Worker(void* argument) {
  auto* self = static_cast<CClient*>(argument);
  std::unique_lock<std::mutex> hold(self->worker_lock_);
  // The predicate guards against spurious wake-ups; the destructor clears running_ under the same
  // mutex before notifying, so the stop cannot be missed.
  self->worker_wake_.wait(hold, [self] { return !self->running_.load(); });
  return 0;
}

int ChooseRenderType(intptr_t window) {
  RenderTypeProbe probe = render_type_probe.load();
  return probe ? probe(window) : DetectVideoRenderType(window);
}

void SetRenderTypeProbe(RenderTypeProbe probe) { render_type_probe.store(probe); }

CClient::CClient() {
  info_ = CSingleton<CClientInfo>::GetInstance();
  callback_ = CSingleton<CClientCallback>::GetInstance();
  if (callback_) callback_->AddObserver(this);
  running_.store(true);
  worker_ = BeginThread(Worker, this);
}

CClient::~CClient() {
  if (worker_) {
    {
      // Clearing the flag under worker_lock_ means the worker is either before its check or
      // already waiting, so the notify below reaches it.
      std::lock_guard<std::mutex> hold(worker_lock_);
      running_.store(false);
    }
    worker_wake_.notify_all();
    WaitThreadEnd(worker_);
    CloseThreadHandle(worker_);
  }
  if (callback_) callback_->RemoveObserver(this);
  // Players still in the map are stopped and released here, as StopPlay does for one.
  for (auto& [key, player] : players_) {
    player->StopPlay();
    ReleasePlayer(player);
  }
  players_.clear();
  // The last release may run on the dispatch thread (a callback that stops the
  // last play); the callback queue tears itself down without joining itself.
  if (callback_) CSingleton<CClientCallback>::ReleaseInstance();
  if (info_) CSingleton<CClientInfo>::ReleaseInstance();
}

CCliPlayerStand* CClient::Find(ZRHandle handle) {
  auto it = players_.find(handle);
  return it == players_.end() ? nullptr : it->second;
}

void CClient::SetCallback(ZRCliCallback callback, void* user) {
  if (callback_) callback_->SetCallback(callback, user);
}

CCliPlayerBase* CClient::StartPlayUrl(const char* url, const char* peer_id, const char* user,
                                      const char* password, intptr_t window, int render_type) {
  CCliPlayerStand* player = CreatePlayer("");
  if (!player) return nullptr;
  {
    // Registered before the play starts so a StopPlay for this handle can find it.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    players_[player->Handle()] = player;
  }
  zr_handle_hold(player->Handle());
  player->StartPlay(window, render_type, url, peer_id, user, password);
  return player;
}

int CClient::StopPlay(ZRHandle handle) {
  // -99 for a null handle, -1 for one not in the map, 0 once stopped and released.
  if (!handle) return -99;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  CCliPlayerStand* player = Find(handle);
  if (!player) return -1;
  player->StopPlay();
  // Erased before the release, so no later Find returns the released player.
  players_.erase(handle);
  ReleasePlayer(player);
  return 0;
}

void CClient::SetPlayParams(ZRHandle handle, const int params[8]) {
  if (CCliPlayerStand* p = Find(handle)) p->SetPlayParams(params);
}

int CClient::SetOsd(ZRHandle handle, const char* text, int mode, int x, int y) {
  CCliPlayerStand* p = Find(handle);
  return p ? p->SetOSD(text, mode, x, y) : -1;
}

int CClient::SetVolume(ZRHandle handle, int volume) {
  CCliPlayerStand* p = Find(handle);
  if (!p) return -1;
  p->SetVolume(volume);
  return 0;
}

int CClient::GetVolume(ZRHandle handle) {
  CCliPlayerStand* p = Find(handle);
  return p ? p->GetVolume() : 0;
}

int CClient::SetAudioState(ZRHandle handle, int state) {
  CCliPlayerStand* p = Find(handle);
  if (!p) return -1;
  // Any state other than 1 turns audio off.
  p->SetAudioState(state == 1);
  return 0;
}

int CClient::GetAudioState(ZRHandle handle) {
  CCliPlayerStand* p = Find(handle);
  return p && p->GetAudioState() ? 1 : 0;
}

int CClient::StartRecord(ZRHandle handle, const char* path) {
  CCliPlayerStand* p = Find(handle);
  if (!p) return -1;
  // A zero result from the recording call becomes 1, anything else 0; an unknown handle gives -1.
  return ONVIF_EASY_StartRecord(p->GetSession(), p->GetPlayParam(3), path) == 0 ? 1 : 0;
}

int CClient::StopRecord(ZRHandle handle) {
  CCliPlayerStand* p = Find(handle);
  return p ? ONVIF_EASY_StopRecord(p->GetSession()) : -1;
}

bool CClient::IsRecording(ZRHandle handle) {
  CCliPlayerStand* p = Find(handle);
  if (!p) return true;
  return ONVIF_EASY_IsRecording(p->GetSession()) != 0;
}

int CClient::StartTalk(ZRHandle handle) {
  CCliPlayerStand* p = Find(handle);
  return p ? p->StartTalk() : -1;
}

int CClient::StopTalk(ZRHandle handle) {
  CCliPlayerStand* p = Find(handle);
  return p ? p->StopTalk() : -1;
}

int CClient::CapturePic(ZRHandle handle, const char* path) {
  CCliPlayerStand* p = Find(handle);
  if (!p) return -1;
  p->CapturePicture(path);
  return 0;
}
