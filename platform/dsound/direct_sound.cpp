// The playback device object: DirectSoundCreate8 and IDirectSound8.
#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "platform/dsound/backend.h"
#include "platform/dsound/dsound.h"
#include "platform/dsound/format_check.h"
#include "platform/dsound/hooks.h"
#include "platform/dsound/loop_buffer.h"
#include "platform/dsound/sound_buffer.h"
#include "platform/dsound/unknown_impl.h"

namespace zrdsound {
namespace {

// Guards g_last_backend, which CreateSoundBuffer, RememberBackend and LastBackend all touch.
std::mutex g_last_lock;
// Reads "null" until any buffer has been made.
std::string g_last_backend = "null";

// The playback device object; a sound buffer can be made only after a cooperative level is set.
class DirectSound final : public UnknownImpl<DirectSound, IDirectSound8> {
public:
  // The window handle is ignored. Any level from DSSCL_NORMAL through DSSCL_WRITEPRIMARY is
  // stored.
  HRESULT SetCooperativeLevel(intptr_t hwnd, DWORD level) override {
    if (HRESULT hr = TakeFailure(test::Call::SetCooperativeLevel)) return hr;
    if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    level_ = level;
    return DS_OK;
  }

  HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer,
                            IUnknown* outer) override {
    if (HRESULT hr = TakeFailure(test::Call::CreateSoundBuffer)) return hr;
    if (!buffer || !desc || outer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    // level_ stays 0 until SetCooperativeLevel succeeds, so buffer creation before that is
    // refused.
    if (level_ == 0) return DSERR_PRIOLEVELNEEDED;
    // The description size may be 36, as the system states it, or this build's sizeof.
    if (desc->dwSize != kDsBufferDescSize && desc->dwSize != sizeof(DSBUFFERDESC)) {
      return DSERR_INVALIDPARAM;
    }
    // Only secondary buffers are offered.
    if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) return DSERR_UNSUPPORTED;
    if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX) {
      return DSERR_INVALIDPARAM;
    }
    if (!ValidPcmFormat(desc->lpwfxFormat)) return DSERR_BADFORMAT;
    // The buffer must hold at least one sample frame of the format.
    if (desc->dwBufferBytes < desc->lpwfxFormat->nBlockAlign) return DSERR_INVALIDPARAM;
    // Blocks while a test holds creation. This happens before the device opens, to imitate a
    // device that is slow to open.
    WaitWhileCreationHeld();
    HRESULT hr = DS_OK;
    auto backend = OpenBackend(false, *desc->lpwfxFormat, &hr);
    if (!backend) return hr;
    {
      // The same lock that RememberBackend uses for capture buffers.
      std::lock_guard<std::mutex> guard(g_last_lock);
      g_last_backend = backend->Name();
    }
    auto loop = std::make_unique<LoopBuffer>(false, *desc->lpwfxFormat, desc->dwBufferBytes,
                                             std::move(backend));
    *buffer = static_cast<IDirectSoundBuffer8*>(new SoundBuffer(desc->dwFlags, std::move(loop)));
    return DS_OK;
  }

private:
  friend class UnknownImpl<DirectSound, IDirectSound8>;
  ~DirectSound() = default;
  std::atomic<DWORD> level_{0};
};

}  // namespace

// Called by CreateCaptureBuffer so that the name of the newest buffer covers capture buffers too.
void RememberBackend(const char* name) {
  std::lock_guard<std::mutex> guard(g_last_lock);
  g_last_backend = name;
}

}  // namespace zrdsound

// Any failure leaves *sound null. A non-null device GUID is refused because only the default
// device exists.
HRESULT DirectSoundCreate8(const GUID* device, IDirectSound8** sound, IUnknown* outer) {
  if (HRESULT hr = zrdsound::TakeFailure(zrdsound::test::Call::Create8)) return hr;
  if (!sound || outer) return DSERR_INVALIDPARAM;
  *sound = nullptr;
  // Only the default device exists.
  if (device) return DSERR_NODRIVER;
  *sound = new (std::nothrow) zrdsound::DirectSound();
  return *sound ? DS_OK : DSERR_OUTOFMEMORY;
}

// The name is copied under the lock into a thread-local string. The pointer therefore stays valid
// until this thread calls again, even if another thread records a new backend meanwhile.
const char* zrdsound::test::LastBackend() {
  std::lock_guard<std::mutex> guard(zrdsound::g_last_lock);
  // The names are string literals of the backends; keep a stable copy.
  static thread_local std::string copy;
  copy = zrdsound::g_last_backend;
  return copy.c_str();
}
