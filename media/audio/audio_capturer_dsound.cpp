/*
 * Captures PCM from the default DirectSound capture device. Open checks the format and sizes a
 * looping buffer of kChunks chunks, with a notification event on each chunk's last byte, then
 * starts a thread that waits on that event. On each wake, ProcessCapture passes every whole chunk
 * between read_offset_ and the read cursor to Dispatch. Close stops the thread before the buffer,
 * then releases the interfaces and the event and zeroes the sizes; a failed Open and the
 * destructor both go through it.
 */
#include "media/audio/audio_capturer_dsound.h"

#include <algorithm>

#include "media/audio/notified_thread.h"
#include "platform/dsound/msg_wait.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "sdk/runtime/release_interface.h"

namespace {

// Thread entry for CreateThread; the argument is the capturer that OpenDevice passes.
DWORD CaptureThreadStart(void* argument) {
  return static_cast<CCliAudioCapturerDSound*>(argument)->CaptureThreadProc();
}

}  // namespace

CCliAudioCapturerDSound::~CCliAudioCapturerDSound() { Close(); }

int CCliAudioCapturerDSound::Open(int codec, int rate, int bits, int channels) {
  // A second Open tears down the first device before making a new one.
  if (opened_) Close();
  const int code = OpenDevice(rate, bits, channels);
  // The one clean-up path: whatever the failed step and those before it made.
  if (code != 0) Close();
  return code;
}

int CCliAudioCapturerDSound::OpenDevice(int rate, int bits, int channels) {
  // Computed in 64 bits: 16 bits × 1 channel / 8 = 2 bytes a frame, and the rate test keeps rate ×
  // block_align (8000 × 2 = 16000) at or below 0x7FFFFFFF.
  const int64_t block_align = static_cast<int64_t>(bits) * channels / 8;
  // No format yet (nothing played): nothing to capture in.
  if (rate <= 0 || bits <= 0 || channels <= 0 || block_align <= 0 ||
      block_align > kMaxFrameBytes || rate > 0x7FFFFFFF / block_align) {
    return -1;
  }
  format_.wFormatTag = WAVE_FORMAT_PCM;
  format_.nChannels = static_cast<WORD>(channels);
  format_.nSamplesPerSec = static_cast<DWORD>(rate);
  format_.nAvgBytesPerSec = static_cast<DWORD>(rate * block_align);
  format_.nBlockAlign = static_cast<WORD>(block_align);
  format_.wBitsPerSample = static_cast<WORD>(bits);
  format_.cbSize = 0;

  // The frame size is capped at 16384 (640 when unset), then rounded down to whole frames: 1001
  // with 4-byte frames gives 1000, and a size below one frame gives 0 and fails.
  int chunk = frame_size_ > 0 ? std::min<int>(frame_size_, kMaxFrameBytes) : kDefaultFrameBytes;
  chunk -= chunk % format_.nBlockAlign;
  if (chunk <= 0) return -1;
  chunk_size_ = chunk;
  buffer_size_ = kChunks * chunk;
  read_offset_ = 0;

  if (FAILED(DirectSoundCaptureCreate(nullptr, &capture_, nullptr))) {
    capture_ = nullptr;
    return -1;
  }
  DSCBUFFERDESC desc{};
  desc.dwSize = kDsCaptureBufferDescSize;
  desc.dwFlags = 0;
  desc.dwBufferBytes = static_cast<DWORD>(buffer_size_);
  desc.lpwfxFormat = &format_;
  if (FAILED(capture_->CreateCaptureBuffer(&desc, &buffer_, nullptr))) {
    buffer_ = nullptr;
    return -1;
  }
  event_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  if (!event_ ||
      FAILED(buffer_->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify_)))) {
    notify_ = nullptr;
    return -1;
  }
  for (int i = 0; i < kChunks; ++i) {
    // Offsets sit at each chunk's last byte, 639, 1279, … 7679 for 640-byte chunks in the
    // 7680-byte buffer, so the event fires once per filled chunk.
    positions_[i].dwOffset = static_cast<DWORD>(chunk_size_ * (i + 1) - 1);
    positions_[i].hEventNotify = event_;
  }
  if (FAILED(notify_->SetNotificationPositions(kChunks, positions_)) ||
      FAILED(buffer_->Start(DSCBSTART_LOOPING))) {
    return -1;
  }
  // Set before the thread starts, or its loop would end at once.
  running_ = 1;
  thread_ = CreateThread(nullptr, 0, CaptureThreadStart, this, 0, nullptr);
  if (!thread_) return -1;
  opened_ = 1;
  return 0;
}

int CCliAudioCapturerDSound::Close() {
  StopNotifiedThread(running_, event_, thread_);
  // The buffer signals the notification event from its own cursor thread:
  // stop and release it (which ends that thread) before the event is closed.
  if (buffer_) buffer_->Stop();
  ReleaseInterface(&notify_);
  ReleaseInterface(&buffer_);
  ReleaseInterface(&capture_);
  if (event_) CloseHandle(event_);
  event_ = nullptr;
  chunk_size_ = 0;
  buffer_size_ = 0;
  read_offset_ = 0;
  opened_ = 0;
  return 0;
}

DWORD CCliAudioCapturerDSound::CaptureThreadProc() {
  while (running_) {
    HANDLE event = event_;
    // Also returns for a queued window message; only the event's own result leads to a read.
    if (MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLEVENTS) != WAIT_OBJECT_0) {
      continue;
    }
    // Checked again after the wait, so a wake after running_ was cleared reads nothing.
    if (!running_) break;
    ProcessCapture();
  }
  return 0;
}

void CCliAudioCapturerDSound::ProcessCapture() {
  if (!buffer_ || chunk_size_ <= 0) return;
  DWORD capture_position = 0, read_position = 0;
  if (FAILED(buffer_->GetCurrentPosition(&capture_position, &read_position))) return;
  int64_t available = static_cast<int64_t>(read_position) - read_offset_;
  // Wrap-around: buffer 7680, read_offset_ 7040 and read cursor 1280 give 1280 − 7040 + 7680 =
  // 1920, which is three 640-byte chunks.
  if (available < 0) available += buffer_size_;
  int64_t whole = available - available % chunk_size_;
  if (whole <= 0) return;
  void* region1 = nullptr;
  void* region2 = nullptr;
  DWORD bytes1 = 0, bytes2 = 0;
  // Here the lock yields two regions, 640 bytes from 7040 to the end and 1280 from 0; read_offset_
  // and the buffer size are chunk multiples, so both regions are too.
  if (FAILED(buffer_->Lock(read_offset_, static_cast<DWORD>(whole), &region1, &bytes1, &region2,
                           &bytes2, 0))) {
    return;
  }
  for (auto [region, bytes] : {std::pair<void*, DWORD>{region1, bytes1}, {region2, bytes2}}) {
    if (!region) continue;
    auto* data = static_cast<const uint8_t*>(region);
    for (DWORD at = 0; at + chunk_size_ <= bytes; at += chunk_size_) Dispatch(data + at, chunk_size_);
    // 7040 + 640 wraps to 0, then 0 + 1280 gives 1280, the cursor just read up to.
    read_offset_ = (read_offset_ + bytes) % static_cast<DWORD>(buffer_size_);
  }
  buffer_->Unlock(region1, bytes1, region2, bytes2);
}
