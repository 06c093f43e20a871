#pragma once
// What the player drives on an audio render: open with the stream's PCM
// format, write decoded blocks, switch audio on and off, set the volume.
#include <atomic>
#include <cstdint>

#include "ZROnvif.h"

class CCliPlayerBase;
class CClientCallback;
class CCliAudioCodecBase;

class CCliAudioRenderBase {
public:
  // player: the handle of the render's events until SetEventHandle (may be
  // null in tests).
  explicit CCliAudioRenderBase(CCliPlayerBase* player);
  virtual ~CCliAudioRenderBase();
  CCliAudioRenderBase(const CCliAudioRenderBase&) = delete;
  CCliAudioRenderBase& operator=(const CCliAudioRenderBase&) = delete;

  // Prepares playback of PCM in the given format; 0 or a code 0x12501..0x12512.
  virtual int Open(intptr_t hwnd, int codec, int rate, int bits, int channels) = 0;
  // Stops playback and releases everything Open made; 0.
  virtual int Close() = 0;
  // Queues one PCM block: its length, 0 while audio is off, -1 for null data,
  // 0x12509 before a successful Open.
  virtual int Write(intptr_t reserved1, const void* data, int length, intptr_t reserved2) = 0;
  // 0, or -1 when not open.
  virtual int SetAudioState(bool on) = 0;
  virtual bool GetAudioState();
  // volume 0..100; kept either way; 0, or -1 when not open.
  virtual int SetVolume(int volume) = 0;
  virtual int GetVolume();
  virtual int GetCodec();
  virtual int GetSampleRate();
  virtual int GetBitsPerSample();
  virtual int GetChannels();
  // The handle the render's events carry: the play handle, which its player
  // sets before it opens the render.
  void SetEventHandle(ZRHandle handle) { event_handle_.store(handle); }

protected:
  std::atomic<int> codec_{4097};
  std::atomic<int> sample_rate_{0};
  std::atomic<int> bits_per_sample_{0};
  std::atomic<int> channels_{0};
  std::atomic<int> volume_{100};
  std::atomic<uint8_t> audio_on_{0};
  CCliPlayerBase* player_;
  std::atomic<ZRHandle> event_handle_;
  CCliAudioCodecBase* codec_object_ = nullptr;
  CClientCallback* callback_;
};
