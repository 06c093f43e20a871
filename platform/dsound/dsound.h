#pragma once
// The DirectSound 8 subset the audio render and the talk capturer use: a
// looping playback buffer with volume and position notifications, and a
// looping capture buffer with position notifications, both on the default
// device. Cursors move at the format's real rate; each notification event is
// set as the play or capture cursor passes its offset.
//
// The backend is the setting AUDIO_BACKEND: "alsa" (the ALSA device the
// setting AUDIO_DEVICE names, "default" unless set; no buffer can be made
// when it cannot be opened), "wav" (playback appended to the
// WAV file AUDIO_PLAYBACK_FILE, whose buffer cannot be made when that file
// cannot be written; "null" when none is set; capture read from the WAV file
// AUDIO_CAPTURE_FILE, looping at its end), or "null" (playback discarded,
// capture silent). The wav and null backends pace themselves with this
// layer's clock.
#include <cstdint>

#include "platform/win32/types.h"

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
bool operator==(const GUID& a, const GUID& b);
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

extern const GUID IID_IUnknown;
extern const GUID IID_IDirectSoundBuffer8;  // {6825A449-7524-4D82-920F-50E36AB3AB1E}
extern const GUID IID_IDirectSoundNotify;   // {B0210783-89CD-11D0-AF08-00A0C925CD16}

constexpr WORD WAVE_FORMAT_PCM = 1;

struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};

// dwSize: the record's size as the system states it (36), or sizeof.
struct DSBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  WAVEFORMATEX* lpwfxFormat;
  GUID guid3DAlgorithm;
};
constexpr DWORD kDsBufferDescSize = 36;

// dwSize: 28 as the system states it, or sizeof.
struct DSCBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  WAVEFORMATEX* lpwfxFormat;
  DWORD dwFXCount;
  void* lpDSCFXDesc;
};
constexpr DWORD kDsCaptureBufferDescSize = 28;

struct DSBPOSITIONNOTIFY {
  DWORD dwOffset;
  HANDLE hEventNotify;
};

constexpr DWORD DSSCL_NORMAL = 1;
constexpr DWORD DSSCL_PRIORITY = 2;
constexpr DWORD DSSCL_EXCLUSIVE = 3;
constexpr DWORD DSSCL_WRITEPRIMARY = 4;

constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x1;
constexpr DWORD DSBCAPS_LOCSOFTWARE = 0x8;
constexpr DWORD DSBCAPS_CTRLVOLUME = 0x80;
constexpr DWORD DSBCAPS_CTRLPOSITIONNOTIFY = 0x100;
constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x8000;

constexpr DWORD DSBPLAY_LOOPING = 0x1;
constexpr DWORD DSCBSTART_LOOPING = 0x1;
constexpr DWORD DSBLOCK_ENTIREBUFFER = 0x2;
constexpr DWORD DSCBLOCK_ENTIREBUFFER = 0x1;
constexpr DWORD DSBPN_OFFSETSTOP = 0xFFFFFFFFu;

constexpr DWORD DSBSTATUS_PLAYING = 0x1;
constexpr DWORD DSBSTATUS_BUFFERLOST = 0x2;
constexpr DWORD DSBSTATUS_LOOPING = 0x4;
constexpr DWORD DSCBSTATUS_CAPTURING = 0x1;
constexpr DWORD DSCBSTATUS_LOOPING = 0x2;

constexpr LONG DSBVOLUME_MIN = -10000;
constexpr LONG DSBVOLUME_MAX = 0;
constexpr DWORD DSBSIZE_MIN = 4;
constexpr DWORD DSBSIZE_MAX = 0x0FFFFFFF;

constexpr HRESULT DS_OK = 0;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT DSERR_GENERIC = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT DSERR_UNSUPPORTED = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT DSERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DSERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT DSERR_ALLOCATED = static_cast<HRESULT>(0x8878000Au);
constexpr HRESULT DSERR_CONTROLUNAVAIL = static_cast<HRESULT>(0x8878001Eu);
constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
constexpr HRESULT DSERR_PRIOLEVELNEEDED = static_cast<HRESULT>(0x88780046u);
constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
constexpr HRESULT DSERR_BUFFERLOST = static_cast<HRESULT>(0x88780096u);

class IUnknown {
public:
  virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

protected:
  ~IUnknown() = default;
};

class IDirectSoundNotify : public IUnknown {
public:
  // Only while the buffer is stopped; each offset below the buffer size or
  // DSBPN_OFFSETSTOP. Replaces any earlier positions; 0 clears them.
  virtual HRESULT SetNotificationPositions(DWORD count, const DSBPOSITIONNOTIFY* positions) = 0;

protected:
  ~IDirectSoundNotify() = default;
};

class IDirectSoundBuffer : public IUnknown {
public:
  virtual HRESULT GetCurrentPosition(DWORD* play, DWORD* write) = 0;
  virtual HRESULT SetCurrentPosition(DWORD position) = 0;
  // Hundredths of a decibel, DSBVOLUME_MIN..DSBVOLUME_MAX.
  virtual HRESULT SetVolume(LONG volume) = 0;
  virtual HRESULT GetVolume(LONG* volume) = 0;
  virtual HRESULT GetStatus(DWORD* status) = 0;
  virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
  virtual HRESULT Stop() = 0;
  // Up to two regions: the second one begins at the start of the buffer when
  // the span wraps.
  virtual HRESULT Lock(DWORD offset, DWORD bytes, void** region1, DWORD* bytes1, void** region2,
                       DWORD* bytes2, DWORD flags) = 0;
  virtual HRESULT Unlock(void* region1, DWORD bytes1, void* region2, DWORD bytes2) = 0;
  // Makes a lost buffer usable again (its content is silence).
  virtual HRESULT Restore() = 0;

protected:
  ~IDirectSoundBuffer() = default;
};

class IDirectSoundBuffer8 : public IDirectSoundBuffer {
protected:
  ~IDirectSoundBuffer8() = default;
};

class IDirectSound8 : public IUnknown {
public:
  virtual HRESULT SetCooperativeLevel(intptr_t hwnd, DWORD level) = 0;
  // Needs a cooperative level; 16-bit or 8-bit PCM only.
  virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer,
                                    IUnknown* outer) = 0;

protected:
  ~IDirectSound8() = default;
};

class IDirectSoundCaptureBuffer : public IUnknown {
public:
  // capture: where the device writes next; read: data before it is complete.
  virtual HRESULT GetCurrentPosition(DWORD* capture, DWORD* read) = 0;
  virtual HRESULT GetStatus(DWORD* status) = 0;
  virtual HRESULT Start(DWORD flags) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Lock(DWORD offset, DWORD bytes, void** region1, DWORD* bytes1, void** region2,
                       DWORD* bytes2, DWORD flags) = 0;
  virtual HRESULT Unlock(void* region1, DWORD bytes1, void* region2, DWORD bytes2) = 0;

protected:
  ~IDirectSoundCaptureBuffer() = default;
};

class IDirectSoundCapture : public IUnknown {
public:
  virtual HRESULT CreateCaptureBuffer(const DSCBUFFERDESC* desc, IDirectSoundCaptureBuffer** buffer,
                                      IUnknown* outer) = 0;

protected:
  ~IDirectSoundCapture() = default;
};

// device: null for the default device (the only one there is).
HRESULT DirectSoundCreate8(const GUID* device, IDirectSound8** sound, IUnknown* outer);
HRESULT DirectSoundCaptureCreate(const GUID* device, IDirectSoundCapture** capture,
                                 IUnknown* outer);

namespace zrdsound::test {
enum class Call {
  Create8,
  CaptureCreate,
  SetCooperativeLevel,
  CreateSoundBuffer,
  QueryBuffer8,
  QueryNotify,
  SetNotificationPositions,
  SetCurrentPosition,
  SetVolume,
  Play,
  Stop,
  Lock,
  Unlock,
  Restore,
  GetCurrentPosition,
  CreateCaptureBuffer,
  Start,
};
// The next call of that kind (on any object) fails with hr, once.
void FailNextCall(Call call, HRESULT hr = DSERR_GENERIC);
// Every live playback buffer is lost: Lock, Unlock and Play answer
// DSERR_BUFFERLOST until Restore.
void LoseBuffers();
// The next Lock of a span longer than one sample frame answers it as two
// regions even when it does not wrap.
void SplitNextLock();
// While held, CreateSoundBuffer waits before it opens the sound device, as a
// device slow to open does; HeldBufferCreations counts the calls waiting.
// Reset lets them go.
void HoldBufferCreation(bool hold);
int HeldBufferCreations();
// Counts of calls since the last Reset (for checks that a path was taken).
int RestoreCount();
// Clears every pending hook and count.
void Reset();

// A clock that moves only by AdvanceClock, for the wav and null backends.
// AdvanceClock moves every playing buffer's cursor on the calling thread
// before it returns.
void UseManualClock(bool manual);
void AdvanceClock(uint64_t microseconds);
// The backend of the most recently made buffer: "alsa", "wav" or "null".
const char* LastBackend();
}  // namespace zrdsound::test
