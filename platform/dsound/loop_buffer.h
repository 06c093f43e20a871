#pragma once
// The looping buffer behind both playback and capture: storage, the device
// cursor moving at the format's rate, position notifications, Lock regions,
// and the thread that feeds the backend.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dsound/backend.h"
#include "platform/dsound/dsound.h"

namespace zrdsound {

class LoopBuffer {
public:
  LoopBuffer(bool capture, const WAVEFORMATEX& format, DWORD bytes, std::unique_ptr<Backend> backend);
  ~LoopBuffer();
  LoopBuffer(const LoopBuffer&) = delete;
  LoopBuffer& operator=(const LoopBuffer&) = delete;

  const char* BackendName() const { return backend_->Name(); }
  DWORD Size() const { return static_cast<DWORD>(storage_.size()); }

  HRESULT SetNotificationPositions(DWORD count, const DSBPOSITIONNOTIFY* positions);
  // The device cursor and the cursor one period ahead of it.
  void GetPositions(DWORD* device, DWORD* ahead);
  HRESULT SetPosition(DWORD position);
  // Starts moving the cursor (looping, or once to the end).
  void Start(bool looping);
  void Stop();
  bool Running();
  HRESULT Lock(DWORD offset, DWORD bytes, bool entire, void** region1, DWORD* bytes1,
               void** region2, DWORD* bytes2);
  HRESULT Unlock(void* region1, DWORD bytes1, void* region2, DWORD bytes2);
  // Playback only: -10000..0 hundredths of a decibel, applied as sound leaves.
  void SetVolume(LONG volume);
  LONG GetVolume();
  // Fills the storage with silence.
  void Clear();

  // Moves the cursor to the clock's time (clocked backends only).
  void Tick();

private:
  void Run();
  void Advance(DWORD bytes);  // under lock_; never across the end
  // Under lock_: the length of the part of [at, at + bytes) that starts at
  // `at` and is all held by a Lock or all free; *held says which.
  DWORD RunFrom(DWORD at, DWORD bytes, bool* held) const;
  // Under lock_: the device's side of [at, at + bytes) (never across the end).
  // Capture fills what is free from `source` and drops what is held; playback
  // copies out what is free and silence for what is held.
  void FillCaptured(DWORD at, DWORD bytes, const uint8_t* source);
  void CopyPlayed(DWORD at, DWORD bytes, uint8_t* out) const;
  void RememberLock(void* region, DWORD bytes);  // under lock_
  void ApplyVolume(uint8_t* data, size_t bytes);
  void FireStop();

  const bool capture_;
  const WAVEFORMATEX format_;
  std::unique_ptr<Backend> backend_;
  std::vector<uint8_t> storage_;
  DWORD period_;  // bytes moved per step of a paced backend

  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<DSBPOSITIONNOTIFY> positions_;
  DWORD cursor_ = 0;
  bool running_ = false;
  bool looping_ = false;
  bool quit_ = false;
  uint64_t anchor_us_ = 0;
  uint64_t moved_ = 0;  // bytes moved since the anchor
  LONG volume_ = 0;
  // Regions handed out by Lock and not yet unlocked (offset, bytes). The
  // application reads or writes them without the buffer's lock, so the device
  // leaves them alone meanwhile: a lap over a held capture region loses that
  // sound (an overrun) and a held playback region plays as silence.
  std::vector<std::pair<DWORD, DWORD>> held_;
  std::vector<uint8_t> scratch_;
  std::thread thread_;
};

// The layer's clock in microseconds: real, or the manual test clock.
uint64_t ClockNow();

}  // namespace zrdsound
