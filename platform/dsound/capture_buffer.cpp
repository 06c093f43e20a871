/*
 * Forwards each call on a capture buffer to its LoopBuffer after first taking any failure a test
 * queued for that kind of call. DirectSoundCaptureCreate makes the device object, but only for the
 * default device. Its CreateCaptureBuffer checks the description, opens a capture backend through
 * OpenBackend and records that backend's name. It then wraps a new LoopBuffer, which owns the
 * backend, in a CaptureBuffer handed out with one reference. The expected order is
 * DirectSoundCaptureCreate, then CreateCaptureBuffer, then Start and Lock/Unlock on the buffer,
 * then Release.
 */
#include "platform/dsound/capture_buffer.h"

#include <new>

#include "platform/dsound/backend.h"
#include "platform/dsound/format_check.h"
#include "platform/dsound/hooks.h"
#include "platform/dsound/unknown_impl.h"

namespace zrdsound {

// Only IID_IDirectSoundNotify and IID_IUnknown are answered; every other identifier gets
// E_NOINTERFACE. Only the notify query consults the failure hook.
HRESULT CaptureBuffer::QueryInterface(const GUID& iid, void** object) {
  if (!object) return DSERR_INVALIDPARAM;
  *object = nullptr;
  if (iid == IID_IDirectSoundNotify) {
    if (HRESULT hr = TakeFailure(test::Call::QueryNotify)) return hr;
    *object = static_cast<IDirectSoundNotify*>(this);
  } else if (iid == IID_IUnknown) {
    *object = static_cast<IDirectSoundCaptureBuffer*>(this);
  } else {
    return E_NOINTERFACE;
  }
  // The returned pointer carries its own reference, which the caller must Release.
  AddRef();
  return DS_OK;
}

// The count comes from the atomic decrement, so exactly one caller sees zero and deletes. Deleting
// destroys loop_, which joins the buffer's worker thread.
ULONG CaptureBuffer::Release() {
  ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

// Either pointer may be null, but not both. For a capture loop both values are the device cursor,
// because GetPositions adds no lead when capturing.
HRESULT CaptureBuffer::GetCurrentPosition(DWORD* capture, DWORD* read) {
  if (HRESULT hr = TakeFailure(test::Call::GetCurrentPosition)) return hr;
  if (!capture && !read) return DSERR_INVALIDPARAM;
  loop_->GetPositions(capture, read);
  return DS_OK;
}

// The looping bit reflects the flag of the last Start and is reported only while the loop runs. A
// non-looping capture that reaches the end reports 0.
HRESULT CaptureBuffer::GetStatus(DWORD* status) {
  if (!status) return DSERR_INVALIDPARAM;
  *status = loop_->Running() ? DSCBSTATUS_CAPTURING | (looping_ ? DSCBSTATUS_LOOPING : 0) : 0;
  return DS_OK;
}

// Calling Start on a running loop only changes its looping mode. LoopBuffer::Start keeps the
// cursor and clock anchor in that case.
HRESULT CaptureBuffer::Start(DWORD flags) {
  if (HRESULT hr = TakeFailure(test::Call::Start)) return hr;
  looping_ = (flags & DSCBSTART_LOOPING) != 0;
  loop_->Start(looping_);
  return DS_OK;
}

// Stopping an already stopped buffer still answers DS_OK. The stop events fire only when the loop
// was running.
HRESULT CaptureBuffer::Stop() {
  if (HRESULT hr = TakeFailure(test::Call::Stop)) return hr;
  loop_->Stop();
  return DS_OK;
}

// DSCBLOCK_ENTIREBUFFER makes the loop ignore bytes and lock the whole buffer; other flag bits are
// ignored.
HRESULT CaptureBuffer::Lock(DWORD offset, DWORD bytes, void** region1, DWORD* bytes1,
                            void** region2, DWORD* bytes2, DWORD flags) {
  if (HRESULT hr = TakeFailure(test::Call::Lock)) return hr;
  return loop_->Lock(offset, bytes, (flags & DSCBLOCK_ENTIREBUFFER) != 0, region1, bytes1, region2,
                     bytes2);
}

HRESULT CaptureBuffer::Unlock(void* region1, DWORD bytes1, void* region2, DWORD bytes2) {
  if (HRESULT hr = TakeFailure(test::Call::Unlock)) return hr;
  return loop_->Unlock(region1, bytes1, region2, bytes2);
}

// The loop checks every offset and refuses the call while the buffer is capturing.
HRESULT CaptureBuffer::SetNotificationPositions(DWORD count, const DSBPOSITIONNOTIFY* positions) {
  if (HRESULT hr = TakeFailure(test::Call::SetNotificationPositions)) return hr;
  return loop_->SetNotificationPositions(count, positions);
}

namespace {

// The capture device object; its reference counting comes from UnknownImpl.
class DirectSoundCapture final : public UnknownImpl<DirectSoundCapture, IDirectSoundCapture> {
public:
  HRESULT CreateCaptureBuffer(const DSCBUFFERDESC* desc, IDirectSoundCaptureBuffer** buffer,
                              IUnknown* outer) override {
    if (HRESULT hr = TakeFailure(test::Call::CreateCaptureBuffer)) return hr;
    // Aggregation is refused: any outer object makes the call fail.
    if (!buffer || !desc || outer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    // The description size may be 28, as the system states it, or this build's sizeof.
    if (desc->dwSize != kDsCaptureBufferDescSize && desc->dwSize != sizeof(DSCBUFFERDESC)) {
      return DSERR_INVALIDPARAM;
    }
    if (desc->dwFXCount != 0) return DSERR_UNSUPPORTED;
    if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX) {
      return DSERR_INVALIDPARAM;
    }
    // ValidPcmFormat also rejects a null lpwfxFormat, so the dereferences below are only reached
    // with a format present.
    if (!ValidPcmFormat(desc->lpwfxFormat)) return DSERR_BADFORMAT;
    // The buffer must hold at least one frame. For 16-bit PCM with 8 channels, nBlockAlign is 16,
    // so a 4..15 byte buffer is refused here.
    if (desc->dwBufferBytes < desc->lpwfxFormat->nBlockAlign) return DSERR_INVALIDPARAM;
    HRESULT hr = DS_OK;
    // On failure OpenBackend leaves the reason in hr. A WAV capture file of another format gives
    // DSERR_BADFORMAT, and an ALSA device that will not open gives DSERR_NODRIVER.
    auto backend = OpenBackend(true, *desc->lpwfxFormat, &hr);
    if (!backend) return hr;
    // Recorded before the buffer exists, so test::LastBackend names it even though this path skips
    // CreateSoundBuffer.
    RememberBackend(backend->Name());
    // The LoopBuffer starts its worker thread at once, but the thread stays idle until Start.
    auto loop = std::make_unique<LoopBuffer>(true, *desc->lpwfxFormat, desc->dwBufferBytes,
                                             std::move(backend));
    *buffer = static_cast<IDirectSoundCaptureBuffer*>(new CaptureBuffer(std::move(loop)));
    return DS_OK;
  }

private:
  friend class UnknownImpl<DirectSoundCapture, IDirectSoundCapture>;
  ~DirectSoundCapture() = default;
};

}  // namespace
}  // namespace zrdsound

// Validates the out pointer and refuses aggregation before touching the device.
HRESULT DirectSoundCaptureCreate(const GUID* device, IDirectSoundCapture** capture,
                                 IUnknown* outer) {
  if (HRESULT hr = zrdsound::TakeFailure(zrdsound::test::Call::CaptureCreate)) return hr;
  if (!capture || outer) return DSERR_INVALIDPARAM;
  *capture = nullptr;
  // Any non-null device GUID is refused, because only the default device exists.
  if (device) return DSERR_NODRIVER;
  *capture = new (std::nothrow) zrdsound::DirectSoundCapture();
  return *capture ? DS_OK : DSERR_OUTOFMEMORY;
}
