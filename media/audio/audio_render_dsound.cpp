/*
 * Plays PCM through DirectSound8. Open, under control_, makes the codec, the device at priority
 * level, a looping buffer of 16 chunks with an event at each chunk's end, a 10240-byte ring and a
 * playback thread, and any failure runs CloseLocked. Write appends to the ring and starts looping
 * playback once more than 512 bytes are queued. Each event wakes RenderThreadProc, which fills the
 * chunk at write_cursor_ from the ring and advances the cursor.
 */
#include "media/audio/audio_render_dsound.h"

#include <cstring>

#include "media/audio/audio_codec_base.h"
#include "media/audio/volume.h"
#include "media/audio/notified_thread.h"
#include "platform/dsound/msg_wait.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "sdk/runtime/release_interface.h"
#include "platform/win32/time.h"
#include "sdk/dispatch/client_callback.h"

namespace {

// Thread entry for CreateThread; the argument is the render that OpenLocked passes.
DWORD RenderThreadStart(void* argument) {
  return static_cast<CCliAudioRenderDSound*>(argument)->RenderThreadProc();
}

}  // namespace

CCliAudioRenderDSound::CCliAudioRenderDSound(CCliPlayerBase* player)
    : CCliAudioRenderBase(player) {}

CCliAudioRenderDSound::~CCliAudioRenderDSound() { Close(); }

int CCliAudioRenderDSound::Open(intptr_t hwnd, int codec, int rate, int bits, int channels) {
  std::lock_guard<std::recursive_mutex> guard(control_);
  if (!enabled_) return kAudioRenderDisabled;
  if (opened_) {
    // Same window, rate, bits and channels: the render is already open as asked, and nothing is
    // redone.
    if (hwnd == hwnd_ && rate == sample_rate_ && bits == bits_per_sample_ &&
        channels == channels_) {
      return 0;
    }
    CloseLocked();
  }
  const int code = OpenLocked(hwnd, codec, rate, bits, channels);
  // The one clean-up path: whatever the failed step and those before it made.
  if (code != 0) CloseLocked();
  return code;
}

int CCliAudioRenderDSound::OpenLocked(intptr_t hwnd, int codec, int rate, int bits,
                                      int channels) {
  // Stored before any check, so the getters report the requested format even when Open fails.
  codec_ = codec;
  sample_rate_ = rate;
  bits_per_sample_ = bits;
  channels_ = channels;
  // IMA ADPCM is refused for stereo.
  if (codec == kAudioCodecImaAdpcm && channels == 2) return kAudioRenderNoCodec;
  codec_object_ = CreateAudioCodec(codec);
  if (!codec_object_) return kAudioRenderNoCodec;

  hwnd_ = hwnd;
  // The result is held, and a bad format is reported only after the device and cooperative-level
  // steps, as 0x12504.
  const bool format_ok = SetFormat(rate, bits, channels);
  if (FAILED(DirectSoundCreate8(nullptr, &sound_, nullptr))) {
    sound_ = nullptr;
    return kAudioRenderCreateFailed;
  }
  if (FAILED(sound_->SetCooperativeLevel(hwnd, DSSCL_PRIORITY))) return kAudioRenderCooperativeLevel;
  // A format without whole sample frames (none known yet) cannot size a
  // buffer; it fails where the buffer is made.
  if (!format_ok) return kAudioRenderCreateBuffer;
  if (const int code = CreateBuffer()) return code;
  if (!SetNotifications()) return kAudioRenderNotifyPositions;
  // The first refill goes to the start of the buffer, where Write's SetCurrentPosition(0) starts
  // play.
  write_cursor_ = 0;
  ring_ = std::make_unique<CCliRingBuffer>(kRingBytes);
  if (!ring_->Create()) return kAudioRenderNoRing;
  // Set before the thread starts, or its loop would end at once.
  running_ = 1;
  thread_ = CreateThread(nullptr, 0, RenderThreadStart, this, 0, nullptr);
  if (!thread_) return kAudioRenderNoRing;
  opened_ = 1;
  return 0;
}

bool CCliAudioRenderDSound::SetFormat(int rate, int bits, int channels) {
  const int64_t block_align = static_cast<int64_t>(bits) * channels / 8;
  // 16-bit stereo gives 4-byte frames and 44100 × 4 = 176400 bytes a second; block_align ≤ 640
  // means a chunk holds at least one frame.
  const bool ok = rate > 0 && bits > 0 && channels > 0 && block_align > 0 &&
                  block_align <= kChunkBytes && rate <= 0x7FFFFFFF / block_align;
  format_.wFormatTag = WAVE_FORMAT_PCM;
  format_.nChannels = static_cast<WORD>(channels);
  format_.nSamplesPerSec = static_cast<DWORD>(rate);
  format_.nBlockAlign = ok ? static_cast<WORD>(block_align) : 0;
  format_.nAvgBytesPerSec = ok ? static_cast<DWORD>(rate * block_align) : 0;
  format_.wBitsPerSample = static_cast<WORD>(bits);
  format_.cbSize = 0;
  return ok;
}

int CCliAudioRenderDSound::CreateBuffer() {
  // Rounded down to whole frames: 640 stays 640 for 2-byte frames (a 10240-byte buffer), while
  // 6-byte frames give 636 and 10176.
  chunk_size_ = kChunkBytes - kChunkBytes % format_.nBlockAlign;
  buffer_size_ = kChunks * chunk_size_;
  DSBUFFERDESC desc{};
  desc.dwSize = kDsBufferDescSize;
  desc.dwFlags = kBufferFlags;
  desc.dwBufferBytes = static_cast<DWORD>(buffer_size_);
  desc.lpwfxFormat = &format_;
  if (FAILED(sound_->CreateSoundBuffer(&desc, &buffer_, nullptr))) {
    buffer_ = nullptr;
    return kAudioRenderCreateBuffer;
  }
  if (FAILED(buffer_->QueryInterface(IID_IDirectSoundBuffer8, reinterpret_cast<void**>(&buffer8_)))) {
    buffer8_ = nullptr;
    return kAudioRenderNoBuffer8;
  }
  // The notify interface comes from buffer8_, the interface that playback and refills use.
  if (FAILED(buffer8_->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify_)))) {
    notify_ = nullptr;
    return kAudioRenderNoNotify;
  }
  return 0;
}

bool CCliAudioRenderDSound::SetNotifications() {
  event_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  if (!event_) return false;
  for (int i = 0; i < kChunks; ++i) {
    // Offsets at each chunk's last byte, 639, 1279, … 10239 for 640-byte chunks; the event resets
    // itself after each wait.
    positions_[i].dwOffset = static_cast<DWORD>(chunk_size_ * (i + 1) - 1);
    positions_[i].hEventNotify = event_;
  }
  return SUCCEEDED(notify_->SetNotificationPositions(kChunks, positions_));
}

int CCliAudioRenderDSound::Close() {
  std::lock_guard<std::recursive_mutex> guard(control_);
  CloseLocked();
  return 0;
}

void CCliAudioRenderDSound::CloseLocked() {
  // The thread goes first, since it uses the buffer, the ring and the event released below.
  StopNotifiedThread(running_, event_, thread_);
  // The buffer signals the notification event from its own cursor thread:
  // stop and release it (which ends that thread) before the event is closed.
  if (buffer8_) buffer8_->Stop();
  ReleaseInterface(&notify_);
  ReleaseInterface(&buffer8_);
  ReleaseInterface(&buffer_);
  ReleaseInterface(&sound_);
  ring_.reset();
  if (event_) CloseHandle(event_);
  event_ = nullptr;
  ReleaseAudioCodec(codec_object_);
  codec_object_ = nullptr;
  // Cleared so that the next Open can start playback again.
  playing_ = 0;
  thread_failed_ = 0;
  opened_ = 0;
}

int CCliAudioRenderDSound::Write(intptr_t, const void* data, int length, intptr_t) {
  std::lock_guard<std::recursive_mutex> guard(control_);
  if (!opened_) return kAudioRenderNotOpen;
  // Bad arguments are refused before the on-state is checked.
  if (!data || length < 0) return -1;
  // While audio is off, blocks are accepted and dropped.
  if (!audio_on_) return 0;
  if (length > 0) ring_->Write(data, length);
  // One 640-byte block is already more than 512. The volume stored by SetVolume is applied before
  // Play.
  if (!playing_ && !thread_failed_ && ring_->GetDataSize() > kStartBytes) {
    buffer8_->SetCurrentPosition(0);
    buffer8_->SetVolume(VolumeToAttenuation(volume_));
    // A failed start is tried again with the next block.
    if (SUCCEEDED(buffer8_->Play(0, 0, DSBPLAY_LOOPING))) playing_ = 1;
  }
  return length;
}

int CCliAudioRenderDSound::SetAudioState(bool on) {
  std::lock_guard<std::recursive_mutex> guard(control_);
  if (!opened_) return -1;
  if (on) {
    // Clearing the ring and rewinding the cursor keeps stale sound from playing; the next Write
    // restarts play.
    ring_->Clear();
    write_cursor_ = 0;
    audio_on_ = 1;
  } else {
    // Cleared before the stop, so Write drops blocks and cannot restart play in between.
    audio_on_ = 0;
    buffer8_->Stop();
    playing_ = 0;
  }
  return 0;
}

int CCliAudioRenderDSound::SetVolume(int volume) {
  std::lock_guard<std::recursive_mutex> guard(control_);
  volume_ = volume;
  if (!opened_) return -1;
  buffer8_->SetVolume(VolumeToAttenuation(volume));
  return 0;
}

void CCliAudioRenderDSound::Report(int status) {
  if (callback_) {
    // The handle is read atomically because SetEventHandle may change it from another thread.
    callback_->Notify(event_handle_.load(), ZR_EV_AUDIO_BUFFER_FAILED, status, 0, "",
                      0);
  }
}

DWORD CCliAudioRenderDSound::RenderThreadProc() {
  // 8-bit PCM is unsigned, so its silence is 0x80; wider samples are signed, with silence at 0.
  const uint8_t silence = format_.wBitsPerSample == 8 ? 0x80 : 0;
  while (running_) {
    HANDLE event = event_;
    // Also returns for a queued window message, which only loops.
    if (MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLEVENTS) != WAIT_OBJECT_0) {
      continue;
    }
    if (!running_) break;

    void* region1 = nullptr;
    void* region2 = nullptr;
    DWORD bytes1 = 0, bytes2 = 0;
    DWORD cursor = write_cursor_;
    // The cursor and the buffer size are chunk multiples, so one chunk normally locks as a single
    // region.
    HRESULT hr = buffer8_->Lock(cursor, chunk_size_, &region1, &bytes1, &region2, &bytes2, 0);
    // A lost buffer is restored and the lock is tried once more.
    if (hr == DSERR_BUFFERLOST) {
      buffer8_->Restore();
      hr = buffer8_->Lock(cursor, chunk_size_, &region1, &bytes1, &region2, &bytes2, 0);
    }
    if (FAILED(hr) || (region2 && bytes2)) {
      if (SUCCEEDED(hr)) buffer8_->Unlock(region1, bytes1, region2, bytes2);
      // Stopped first, so that the buffer does not loop stale sound forever.
      thread_failed_ = 1;
      buffer8_->Stop();
      playing_ = 0;
      Report(FAILED(hr) ? kAudioRenderLockFailed : kAudioRenderTwoRegions);
      break;
    }
    for (;;) {
      // The loop waits in 10 ms steps until the ring's Read answers more than 0; if stopping
      // meanwhile, it writes silence instead.
      if (ring_->Read(region1, static_cast<int>(bytes1)) > 0) break;
      if (!running_) {
        std::memset(region1, silence, bytes1);
        break;
      }
      Sleep(10);
    }
    buffer8_->Unlock(region1, bytes1, nullptr, 0);
    // Compare-and-set: a reset to 0 by SetAudioState meanwhile wins.
    DWORD next = (cursor + bytes1) % static_cast<DWORD>(buffer_size_);
    uint32_t expected = cursor;
    write_cursor_.compare_exchange_strong(expected, next);
  }
  return 0;
}
