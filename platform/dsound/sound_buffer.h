#pragma once
// A secondary playback buffer: IDirectSoundBuffer8 and, with
// DSBCAPS_CTRLPOSITIONNOTIFY, IDirectSoundNotify on the same object.
#include <atomic>
#include <memory>

#include "platform/dsound/dsound.h"
#include "platform/dsound/loop_buffer.h"

namespace zrdsound {

class SoundBuffer final : public IDirectSoundBuffer8, public IDirectSoundNotify {
public:
  SoundBuffer(DWORD flags, std::unique_ptr<LoopBuffer> loop);

  HRESULT QueryInterface(const GUID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override;
  HRESULT SetCurrentPosition(DWORD position) override;
  HRESULT SetVolume(LONG volume) override;
  HRESULT GetVolume(LONG* volume) override;
  HRESULT GetStatus(DWORD* status) override;
  HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override;
  HRESULT Stop() override;
  HRESULT Lock(DWORD offset, DWORD bytes, void** region1, DWORD* bytes1, void** region2,
               DWORD* bytes2, DWORD flags) override;
  HRESULT Unlock(void* region1, DWORD bytes1, void* region2, DWORD bytes2) override;
  HRESULT Restore() override;
  HRESULT SetNotificationPositions(DWORD count, const DSBPOSITIONNOTIFY* positions) override;

  // Test hook: the buffer is lost until Restore.
  void Lose() { lost_ = true; }

private:
  ~SoundBuffer();

  const DWORD flags_;
  std::unique_ptr<LoopBuffer> loop_;
  std::atomic<ULONG> references_{1};
  std::atomic<bool> lost_{false};
  std::atomic<bool> looping_{false};
};

// Loses every live playback buffer (the test hook).
void LoseAllSoundBuffers();

}  // namespace zrdsound
