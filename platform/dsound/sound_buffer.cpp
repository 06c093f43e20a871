/*
 * Implements the secondary playback buffer's COM interfaces over a LoopBuffer, which does the
 * storage, cursor, locking and volume work. Each buffer enters a process-wide set when it is
 * constructed and leaves it in its destructor, so the test hook can mark every live buffer lost.
 * Most methods first ask TakeFailure whether a test wants the call to fail, then check the lost
 * flag and the creation flags, then forward to the loop. A lost buffer refuses Play, Lock and
 * Unlock until Restore clears the flag and silences the storage.
 */
#include "platform/dsound/sound_buffer.h"

#include <mutex>
#include <set>

#include "platform/dsound/hooks.h"

namespace zrdsound {
namespace {

std::mutex& LiveLock() {
  static std::mutex lock;
  return lock;
}
std::set<SoundBuffer*>& Live() {
  static std::set<SoundBuffer*> buffers;
  return buffers;
}

}  // namespace

SoundBuffer::SoundBuffer(DWORD flags, std::unique_ptr<LoopBuffer> loop)
    : flags_(flags), loop_(std::move(loop)) {
  std::lock_guard<std::mutex> guard(LiveLock());
  Live().insert(this);
}

SoundBuffer::~SoundBuffer() {
  std::lock_guard<std::mutex> guard(LiveLock());
  Live().erase(this);
}

// The set's lock is held for the whole walk, and the destructor waits on the same lock before
// erasing, so a buffer released during the walk is not freed while Lose is being called on it.
void LoseAllSoundBuffers() {
  std::lock_guard<std::mutex> guard(LiveLock());
  for (SoundBuffer* buffer : Live()) buffer->Lose();
}

// IUnknown is answered with the IDirectSoundBuffer8 base, so an IUnknown query made through either
// interface yields the same pointer.
HRESULT SoundBuffer::QueryInterface(const GUID& iid, void** object) {
  if (!object) return DSERR_INVALIDPARAM;
  *object = nullptr;
  if (iid == IID_IDirectSoundNotify) {
    if (HRESULT hr = TakeFailure(test::Call::QueryNotify)) return hr;
    // The notify interface exists only on buffers created with DSBCAPS_CTRLPOSITIONNOTIFY.
    if (!(flags_ & DSBCAPS_CTRLPOSITIONNOTIFY)) return E_NOINTERFACE;
    *object = static_cast<IDirectSoundNotify*>(this);
  } else if (iid == IID_IDirectSoundBuffer8 || iid == IID_IUnknown) {
    if (HRESULT hr = TakeFailure(test::Call::QueryBuffer8)) return hr;
    *object = static_cast<IDirectSoundBuffer8*>(this);
  } else {
    return E_NOINTERFACE;
  }
  // A successful query adds a reference, and the caller must release it.
  AddRef();
  return DS_OK;
}

ULONG SoundBuffer::AddRef() { return ++references_; }

ULONG SoundBuffer::Release() {
  ULONG left = --references_;
  // The last Release destroys the buffer, and its destructor removes it from the live set.
  if (left == 0) delete this;
  return left;
}

HRESULT SoundBuffer::GetCurrentPosition(DWORD* play, DWORD* write) {
  if (HRESULT hr = TakeFailure(test::Call::GetCurrentPosition)) return hr;
  // Either output may be null, but not both.
  if (!play && !write) return DSERR_INVALIDPARAM;
  loop_->GetPositions(play, write);
  return DS_OK;
}

HRESULT SoundBuffer::SetCurrentPosition(DWORD position) {
  if (HRESULT hr = TakeFailure(test::Call::SetCurrentPosition)) return hr;
  return loop_->SetPosition(position);
}

HRESULT SoundBuffer::SetVolume(LONG volume) {
  if (HRESULT hr = TakeFailure(test::Call::SetVolume)) return hr;
  // Volume control needs DSBCAPS_CTRLVOLUME at creation; the range check comes after that
  // capability check.
  if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  loop_->SetVolume(volume);
  return DS_OK;
}

HRESULT SoundBuffer::GetVolume(LONG* volume) {
  if (!volume) return DSERR_INVALIDPARAM;
  if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  *volume = loop_->GetVolume();
  return DS_OK;
}

HRESULT SoundBuffer::GetStatus(DWORD* status) {
  if (!status) return DSERR_INVALIDPARAM;
  *status = 0;
  // Looping is reported from the flag that Play last set, and only while the loop is running.
  if (loop_->Running()) *status |= DSBSTATUS_PLAYING | (looping_ ? DSBSTATUS_LOOPING : 0);
  if (lost_) *status |= DSBSTATUS_BUFFERLOST;
  return DS_OK;
}

HRESULT SoundBuffer::Play(DWORD reserved, DWORD priority, DWORD flags) {
  if (HRESULT hr = TakeFailure(test::Call::Play)) return hr;
  if (reserved != 0) return DSERR_INVALIDPARAM;
  if (lost_) return DSERR_BUFFERLOST;
  // The priority argument is not used; only the looping flag is taken from flags.
  looping_ = (flags & DSBPLAY_LOOPING) != 0;
  loop_->Start(looping_);
  return DS_OK;
}

HRESULT SoundBuffer::Stop() {
  if (HRESULT hr = TakeFailure(test::Call::Stop)) return hr;
  loop_->Stop();
  return DS_OK;
}

HRESULT SoundBuffer::Lock(DWORD offset, DWORD bytes, void** region1, DWORD* bytes1, void** region2,
                          DWORD* bytes2, DWORD flags) {
  if (HRESULT hr = TakeFailure(test::Call::Lock)) return hr;
  if (lost_) return DSERR_BUFFERLOST;
  return loop_->Lock(offset, bytes, (flags & DSBLOCK_ENTIREBUFFER) != 0, region1, bytes1, region2,
                     bytes2);
}

HRESULT SoundBuffer::Unlock(void* region1, DWORD bytes1, void* region2, DWORD bytes2) {
  if (HRESULT hr = TakeFailure(test::Call::Unlock)) return hr;
  if (lost_) return DSERR_BUFFERLOST;
  return loop_->Unlock(region1, bytes1, region2, bytes2);
}

HRESULT SoundBuffer::Restore() {
  if (HRESULT hr = TakeFailure(test::Call::Restore)) return hr;
  CountRestore();
  // exchange clears the flag and reports whether it was set, so the storage is silenced only for a
  // buffer that was lost. Restoring a buffer that was never lost keeps its data, while
  // CountRestore counts every call.
  if (lost_.exchange(false)) loop_->Clear();
  return DS_OK;
}

HRESULT SoundBuffer::SetNotificationPositions(DWORD count, const DSBPOSITIONNOTIFY* positions) {
  if (HRESULT hr = TakeFailure(test::Call::SetNotificationPositions)) return hr;
  return loop_->SetNotificationPositions(count, positions);
}

}  // namespace zrdsound

void zrdsound::test::LoseBuffers() { LoseAllSoundBuffers(); }
