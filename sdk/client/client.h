#pragma once
// One CClient per play: it creates the play's player, forwards the play
// exports to it and stops and releases it.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "include/ZROnvif.h"
#include "sdk/dispatch/client_callback.h"
#include "sdk/dispatch/client_info.h"
#include "sdk/dispatch/timer.h"

class CCliPlayerBase;
class CCliPlayerStand;

// The render type for a play's window (DetectVideoRenderType). It needs only
// the window, so it runs before any lock is taken.
int ChooseRenderType(intptr_t window);
// Tests put a probe of their own in its place; null restores the real one.
using RenderTypeProbe = int (*)(intptr_t window);
void SetRenderTypeProbe(RenderTypeProbe probe);

class CClient : public CClientCallbackObserver, public CTimer {
public:
  CClient();
  ~CClient() override;
  CClient(const CClient&) = delete;
  CClient& operator=(const CClient&) = delete;

  void OnCallback(void*, ZRHandle, int, int, int, const void*, int) override {}
  void OnTimer(const char*) override {}

  void SetCallback(ZRCliCallback callback, void* user);
  // The new player, or null. Its handle (CCliPlayerBase::Handle) is held: the
  // play reports nothing until the caller announces it (zr_handle_announce)
  // as it returns it. The render type comes from ChooseRenderType(window),
  // run by the caller before it takes the play-map lock (the probe makes a
  // whole device).
  CCliPlayerBase* StartPlayUrl(const char* url, const char* peer_id, const char* user,
                               const char* password, intptr_t window, int render_type);
  int StopPlay(ZRHandle handle);

  void SetPlayParams(ZRHandle handle, const int params[8]);
  int SetOsd(ZRHandle handle, const char* text, int mode, int x, int y);
  int SetVolume(ZRHandle handle, int volume);
  int GetVolume(ZRHandle handle);
  int SetAudioState(ZRHandle handle, int state);
  int GetAudioState(ZRHandle handle);
  int StartRecord(ZRHandle handle, const char* path);
  int StopRecord(ZRHandle handle);
  bool IsRecording(ZRHandle handle);
  int StartTalk(ZRHandle handle);
  int StopTalk(ZRHandle handle);
  int CapturePic(ZRHandle handle, const char* path);

private:
  CCliPlayerStand* Find(ZRHandle handle);
  static DWORD Worker(void* argument);

  CClientInfo* info_ = nullptr;
  CClientCallback* callback_ = nullptr;
  std::map<ZRHandle, CCliPlayerStand*> players_;
  std::recursive_mutex lock_;  // held while a player is stopped and released
  std::atomic<bool> running_{false};
  std::mutex worker_lock_;  // with worker_wake_: the stop reaches the idle worker at once
  std::condition_variable worker_wake_;
  HANDLE worker_ = nullptr;
};
