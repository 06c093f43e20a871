/*
 * Declares the capture buffer object, which serves both capture calls and notification positions
 * by forwarding them to one owned LoopBuffer. The object is made with a count of one, and its
 * destructor is private, so only Release destroys it.
 */
#pragma once
// A capture buffer: IDirectSoundCaptureBuffer and IDirectSoundNotify on the
// same object.
#include <atomic>
#include <memory>

#include "platform/dsound/dsound.h"
#include "platform/dsound/loop_buffer.h"

namespace zrdsound {

// Both bases derive from IUnknown, so a static_cast to one base picks which IUnknown subobject a
// pointer refers to.
class CaptureBuffer final : public IDirectSoundCaptureBuffer, public IDirectSoundNotify {
public:
  // Takes sole ownership of the loop; the reference count starts at one, for the creator.
  explicit CaptureBuffer(std::unique_ptr<LoopBuffer> loop) : loop_(std::move(loop)) {}

  HRESULT QueryInterface(const GUID& iid, void** object) override;
  // The atomic pre-increment returns the new count.
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override;

  HRESULT GetCurrentPosition(DWORD* capture, DWORD* read) override;
  HRESULT GetStatus(DWORD* status) override;
  HRESULT Start(DWORD flags) override;
  HRESULT Stop() override;
  HRESULT Lock(DWORD offset, DWORD bytes, void** region1, DWORD* bytes1, void** region2,
               DWORD* bytes2, DWORD flags) override;
  HRESULT Unlock(void* region1, DWORD bytes1, void* region2, DWORD bytes2) override;
  HRESULT SetNotificationPositions(DWORD count, const DSBPOSITIONNOTIFY* positions) override;

private:
  // Private, so callers cannot delete the object directly and must go through Release.
  ~CaptureBuffer() = default;
  std::unique_ptr<LoopBuffer> loop_;
  std::atomic<ULONG> references_{1};
  // Written by Start and read by GetStatus, possibly on different threads, hence atomic.
  std::atomic<bool> looping_{false};
};

// Remembers the backend of the newest buffer for the test hook.
void RememberBackend(const char* name);

}  // namespace zrdsound
