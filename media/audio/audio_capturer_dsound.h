#pragma once
// Captures PCM from the default capture device into a looping buffer of
// twelve talk frames and hands each frame to the observers as soon as the
// capture cursor has passed its end.
#include <atomic>

#include "media/audio/audio_capturer_base.h"
#include "platform/dsound/dsound.h"
#include "platform/win32/types.h"

class CCliAudioCapturerDSound : public CCliAudioCapturerBase {
public:
  static constexpr int kDefaultFrameBytes = 640;
  static constexpr int kChunks = 12;
  // Frame sizes from the session are capped at this many bytes.
  static constexpr int kMaxFrameBytes = 16384;

  CCliAudioCapturerDSound() = default;
  ~CCliAudioCapturerDSound() override;

  int Open(int codec, int rate, int bits, int channels) override;
  int Close() override;
  virtual DWORD CaptureThreadProc();

  int GetChunkSize() const { return chunk_size_; }
  int GetBufferSize() const { return buffer_size_; }
  const DSBPOSITIONNOTIFY* GetNotifyPositions() const { return positions_; }
  bool IsOpened() const { return opened_.load() != 0; }
  // One pass of the capture thread's work (also run by it on each wake).
  void ProcessCapture();

private:
  // Open's steps; a failure answers -1 and leaves the clean-up to Open.
  int OpenDevice(int rate, int bits, int channels);

  std::atomic<uint8_t> opened_{0};
  WAVEFORMATEX format_{};
  int chunk_size_ = 0;
  int buffer_size_ = 0;
  DWORD read_offset_ = 0;
  IDirectSoundCapture* capture_ = nullptr;
  IDirectSoundCaptureBuffer* buffer_ = nullptr;
  IDirectSoundNotify* notify_ = nullptr;
  HANDLE event_ = nullptr;
  DSBPOSITIONNOTIFY positions_[kChunks]{};
  std::atomic<uint8_t> running_{0};
  HANDLE thread_ = nullptr;
};
