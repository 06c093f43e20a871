#pragma once
// Plays PCM through a looping DirectSound buffer: writes go into a byte ring,
// and a playback thread refills the buffer one chunk ahead each time the play
// cursor passes a chunk's end.
#include <atomic>
#include <memory>
#include <mutex>

#include "media/audio/audio_render_base.h"
#include "media/audio/ring_buffer.h"
#include "platform/dsound/dsound.h"
#include "platform/win32/types.h"

// Open's failure codes, and Write's before Open.
constexpr int kAudioRenderDisabled = 0x12501;
constexpr int kAudioRenderCreateFailed = 0x12502;
constexpr int kAudioRenderCooperativeLevel = 0x12503;
constexpr int kAudioRenderCreateBuffer = 0x12504;
constexpr int kAudioRenderNoBuffer8 = 0x12505;
constexpr int kAudioRenderNoNotify = 0x12506;
constexpr int kAudioRenderNotifyPositions = 0x12507;
constexpr int kAudioRenderNoRing = 0x12508;
constexpr int kAudioRenderNotOpen = 0x12509;
// Statuses of event 0x12009.
constexpr int kAudioRenderLockFailed = 0x12510;
constexpr int kAudioRenderTwoRegions = 0x12511;
constexpr int kAudioRenderNoCodec = 0x12512;

class CCliAudioRenderDSound : public CCliAudioRenderBase {
public:
  static constexpr int kChunkBytes = 640;
  static constexpr int kChunks = 16;
  static constexpr uint32_t kRingBytes = 10240;
  // Playback starts once more than this is queued.
  static constexpr uint32_t kStartBytes = 512;
  static constexpr DWORD kBufferFlags = 0x8188;

  explicit CCliAudioRenderDSound(CCliPlayerBase* player);
  ~CCliAudioRenderDSound() override;

  int Open(intptr_t hwnd, int codec, int rate, int bits, int channels) override;
  int Close() override;
  int Write(intptr_t reserved1, const void* data, int length, intptr_t reserved2) override;
  int SetAudioState(bool on) override;
  int SetVolume(int volume) override;
  virtual DWORD RenderThreadProc();

  // For checks of the sizes Open chose.
  int GetChunkSize() const { return chunk_size_; }
  int GetBufferSize() const { return buffer_size_; }
  const DSBPOSITIONNOTIFY* GetNotifyPositions() const { return positions_; }
  uint32_t GetQueuedBytes() const { return ring_ ? ring_->GetDataSize() : 0; }
  bool IsPlaying() const { return playing_.load() != 0; }
  bool IsOpened() const { return opened_.load() != 0; }

private:
  void Report(int status);
  // Open's steps; each failure answers Open's code and leaves the clean-up
  // to Open.
  int OpenLocked(intptr_t hwnd, int codec, int rate, int bits, int channels);
  // Fills the format; false when it has no whole sample frames.
  bool SetFormat(int rate, int bits, int channels);
  int CreateBuffer();
  bool SetNotifications();
  void CloseLocked();

  std::atomic<uint8_t> enabled_{1};
  std::atomic<uint8_t> opened_{0};
  std::atomic<uint8_t> playing_{0};
  intptr_t hwnd_ = 0;
  WAVEFORMATEX format_{};
  int chunk_size_ = 0;
  int buffer_size_ = 0;
  HANDLE event_ = nullptr;
  DSBPOSITIONNOTIFY positions_[kChunks]{};
  std::atomic<uint32_t> write_cursor_{0};
  std::unique_ptr<CCliRingBuffer> ring_;
  IDirectSound8* sound_ = nullptr;
  IDirectSoundBuffer* buffer_ = nullptr;
  IDirectSoundBuffer8* buffer8_ = nullptr;
  IDirectSoundNotify* notify_ = nullptr;
  std::atomic<uint8_t> running_{0};
  // Set when the playback thread ended on a buffer failure: with nothing left
  // to refill the buffer, Write starts no playback until the next Open.
  std::atomic<uint8_t> thread_failed_{0};
  HANDLE thread_ = nullptr;
  // Serialises Open, Close, Write's start of playback, SetAudioState and
  // SetVolume; the playback thread never takes it.
  std::recursive_mutex control_;
};
