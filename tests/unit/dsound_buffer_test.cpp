// The DirectSound layer with the null and wav backends on the manual clock:
// cursors, notifications, Lock regions, lost buffers, failure hooks, volume.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "platform/dsound/dsound.h"
#include "platform/win32/sync.h"
#include "tests/unit/dsound_test_util.h"

using namespace zrdsound;

namespace {

// Null backend and manual clock, so cursors move only when AdvanceClock is called. DSSCL_PRIORITY
// is needed before buffers can be created; without it CreateSoundBuffer gives
// DSERR_PRIOLEVELNEEDED. The event is auto-reset.
class DsoundBuffer : public ::testing::Test {
protected:
  void SetUp() override {
    // The backend is read from the environment when objects are made, so it is set before
    // DirectSoundCreate8.
    setenv("ZRONVIF_AUDIO_BACKEND", "null", 1);
    test::Reset();
    // The clock counts microseconds: at 8000 Hz one frame is 125 µs, so 100000 µs is 800 frames.
    test::UseManualClock(true);
    ASSERT_EQ(DirectSoundCreate8(nullptr, &ds_, nullptr), DS_OK);
    ASSERT_EQ(ds_->SetCooperativeLevel(0, DSSCL_PRIORITY), DS_OK);
    event_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  }
  // Notify is released before its buffer, and the buffer before the device; the clock goes back to
  // real time for other suites.
  void TearDown() override {
    if (notify_) notify_->Release();
    if (buffer_) buffer_->Release();
    ds_->Release();
    CloseHandle(event_);
    test::UseManualClock(false);
    test::Reset();
  }

  // 8000 Hz 16-bit mono, 16 chunks of 640 bytes with a notification at each end.
  void MakeBuffer(DWORD flags = 0x8188) {
    // 16-bit mono is 2 bytes a frame, so 10240 bytes is 5120 frames, a 640 ms lap.
    format_ = dstest::Pcm(8000, 16, 1);
    DSBUFFERDESC desc{};
    desc.dwSize = kDsBufferDescSize;
    desc.dwFlags = flags;
    desc.dwBufferBytes = 10240;
    desc.lpwfxFormat = &format_;
    ASSERT_EQ(ds_->CreateSoundBuffer(&desc, &buffer_, nullptr), DS_OK);
    if (!(flags & DSBCAPS_CTRLPOSITIONNOTIFY)) return;
    ASSERT_EQ(buffer_->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify_)),
              DS_OK);
    DSBPOSITIONNOTIFY positions[16];
    // Positions 639, 1279, …, 10239: the last byte of each chunk, all on the one event.
    for (int i = 0; i < 16; ++i) positions[i] = {static_cast<DWORD>(640 * (i + 1) - 1), event_};
    ASSERT_EQ(notify_->SetNotificationPositions(16, positions), DS_OK);
  }

  // Polls without waiting; on the auto-reset event a successful poll also clears it.
  bool Signalled() { return WaitForSingleObject(event_, 0) == WAIT_OBJECT_0; }
  DWORD PlayCursor() {
    DWORD play = 0, write = 0;
    EXPECT_EQ(buffer_->GetCurrentPosition(&play, &write), DS_OK);
    return play;
  }

  IDirectSound8* ds_ = nullptr;
  IDirectSoundBuffer* buffer_ = nullptr;
  IDirectSoundNotify* notify_ = nullptr;
  HANDLE event_ = nullptr;
  WAVEFORMATEX format_{};
};

TEST_F(DsoundBuffer, CursorMovesAtTheRateAndNotifiesAsItPasses) {
  MakeBuffer();
  test::AdvanceClock(100000);
  EXPECT_EQ(PlayCursor(), 0u) << "a stopped buffer does not move";
  ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // 39875 / 125 = 319 frames = 638 bytes, one short of position 639.
  test::AdvanceClock(39875);  // 319 frames: 638 bytes, short of 639
  EXPECT_EQ(PlayCursor(), 638u);
  EXPECT_FALSE(Signalled());
  // 250 µs is 2 frames, so the cursor is at 642 and has passed 639.
  test::AdvanceClock(250);  // 2 frames more: byte 639 passed
  EXPECT_EQ(PlayCursor(), 642u);
  EXPECT_TRUE(Signalled());
  EXPECT_FALSE(Signalled()) << "auto-reset";
  // Once round the loop: every position fires and the cursor wraps.
  test::AdvanceClock(640000);
  EXPECT_EQ(PlayCursor(), 642u);
  EXPECT_TRUE(Signalled());
  ASSERT_EQ(buffer_->Stop(), DS_OK);
  test::AdvanceClock(100000);
  EXPECT_EQ(PlayCursor(), 642u);
  EXPECT_FALSE(Signalled());
}

TEST_F(DsoundBuffer, SetCurrentPositionAndNonLoopingPlayStopsAtTheEnd) {
  MakeBuffer();
  ASSERT_EQ(buffer_->SetCurrentPosition(10000), DS_OK);
  // Valid positions run from 0 to 10239; 10240 is the buffer size.
  EXPECT_EQ(buffer_->SetCurrentPosition(10240), DSERR_INVALIDPARAM);
  // Played without looping from 10000, only 240 bytes (15 ms) are left, so after 100 ms the buffer
  // has stopped and its cursor reads 0.
  ASSERT_EQ(buffer_->Play(0, 0, 0), DS_OK);
  test::AdvanceClock(100000);
  DWORD status = 0;
  ASSERT_EQ(buffer_->GetStatus(&status), DS_OK);
  EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u);
  EXPECT_EQ(PlayCursor(), 0u);
}

TEST_F(DsoundBuffer, LockGivesTwoRegionsOnlyAcrossTheEndOrWhenAsked) {
  MakeBuffer();
  void *p1, *p2;
  DWORD b1, b2;
  ASSERT_EQ(buffer_->Lock(0, 640, &p1, &b1, &p2, &b2, 0), DS_OK);
  EXPECT_EQ(b1, 640u);
  EXPECT_EQ(p2, nullptr);
  EXPECT_EQ(b2, 0u);
  void* start = p1;
  ASSERT_EQ(buffer_->Unlock(p1, b1, p2, b2), DS_OK);

  // 10000 + 640 passes the end: 240 bytes up to 10240, then 400 from the start, with p2 at the
  // buffer's base.
  ASSERT_EQ(buffer_->Lock(10000, 640, &p1, &b1, &p2, &b2, 0), DS_OK);
  EXPECT_EQ(b1, 240u);
  EXPECT_EQ(p1, static_cast<uint8_t*>(start) + 10000);
  EXPECT_EQ(p2, start);
  EXPECT_EQ(b2, 400u);
  ASSERT_EQ(buffer_->Unlock(p1, b1, p2, b2), DS_OK);

  // Forces the next Lock to return two regions even though 640..1279 does not cross the end.
  test::SplitNextLock();
  ASSERT_EQ(buffer_->Lock(640, 640, &p1, &b1, &p2, &b2, 0), DS_OK);
  EXPECT_EQ(b1 + b2, 640u);
  EXPECT_NE(p2, nullptr);
  EXPECT_GT(b2, 0u);
  ASSERT_EQ(buffer_->Unlock(p1, b1, p2, b2), DS_OK);

  // An offset at the size, or a length above it, is rejected; so is an Unlock pointer outside the
  // buffer.
  EXPECT_EQ(buffer_->Lock(10240, 1, &p1, &b1, &p2, &b2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer_->Lock(0, 10241, &p1, &b1, &p2, &b2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer_->Unlock(&b1, 4, nullptr, 0), DSERR_INVALIDPARAM) << "not inside the buffer";
}

TEST_F(DsoundBuffer, LostBufferFailsUntilRestored) {
  MakeBuffer();
  void *p1, *p2;
  DWORD b1, b2;
  ASSERT_EQ(buffer_->Lock(0, 640, &p1, &b1, &p2, &b2, 0), DS_OK);
  std::memset(p1, 0x55, b1);
  buffer_->Unlock(p1, b1, p2, b2);
  // Once lost, Lock and Play fail and GetStatus shows the lost flag until Restore.
  test::LoseBuffers();
  EXPECT_EQ(buffer_->Lock(0, 640, &p1, &b1, &p2, &b2, 0), DSERR_BUFFERLOST);
  EXPECT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DSERR_BUFFERLOST);
  DWORD status = 0;
  buffer_->GetStatus(&status);
  EXPECT_TRUE(status & DSBSTATUS_BUFFERLOST);
  ASSERT_EQ(buffer_->Restore(), DS_OK);
  EXPECT_EQ(test::RestoreCount(), 1);
  ASSERT_EQ(buffer_->Lock(0, 640, &p1, &b1, &p2, &b2, 0), DS_OK);
  EXPECT_EQ(static_cast<uint8_t*>(p1)[0], 0) << "a restored buffer holds silence";
  buffer_->Unlock(p1, b1, p2, b2);
}

TEST_F(DsoundBuffer, FailNextCallFailsOnce) {
  MakeBuffer();
  void *p1, *p2;
  DWORD b1, b2;
  // Fails exactly one Lock with the given code; the next Lock succeeds.
  test::FailNextCall(test::Call::Lock, DSERR_INVALIDCALL);
  EXPECT_EQ(buffer_->Lock(0, 640, &p1, &b1, &p2, &b2, 0), DSERR_INVALIDCALL);
  EXPECT_EQ(buffer_->Lock(0, 640, &p1, &b1, &p2, &b2, 0), DS_OK);
  buffer_->Unlock(p1, b1, p2, b2);

  // With no code given, the failure is DSERR_GENERIC.
  test::FailNextCall(test::Call::Create8);
  IDirectSound8* other = nullptr;
  EXPECT_EQ(DirectSoundCreate8(nullptr, &other, nullptr), DSERR_GENERIC);
  ASSERT_EQ(DirectSoundCreate8(nullptr, &other, nullptr), DS_OK);
  other->Release();
}

TEST_F(DsoundBuffer, RejectsWhatTheDeviceWouldReject) {
  IDirectSound8* fresh = nullptr;
  ASSERT_EQ(DirectSoundCreate8(nullptr, &fresh, nullptr), DS_OK);
  WAVEFORMATEX f = dstest::Pcm(8000, 16, 1);
  // The new device has no cooperative level set yet.
  DSBUFFERDESC desc{kDsBufferDescSize, 0x8188, 10240, 0, &f, {}};
  IDirectSoundBuffer* b = nullptr;
  EXPECT_EQ(fresh->CreateSoundBuffer(&desc, &b, nullptr), DSERR_PRIOLEVELNEEDED);
  fresh->Release();

  WAVEFORMATEX bad = f;
  // nBlockAlign 0 fails as a bad format, and dwSize 20 as a bad parameter.
  bad.nBlockAlign = 0;
  desc.lpwfxFormat = &bad;
  EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &b, nullptr), DSERR_BADFORMAT);
  desc.lpwfxFormat = &f;
  desc.dwSize = 20;
  EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &b, nullptr), DSERR_INVALIDPARAM);

  // MakeBuffer builds its own descriptor, so the changes made to desc above do not carry over.
  MakeBuffer(0);  // no volume, no notifications
  EXPECT_EQ(buffer_->SetVolume(-100), DSERR_CONTROLUNAVAIL);
  void* n = nullptr;
  EXPECT_EQ(buffer_->QueryInterface(IID_IDirectSoundNotify, &n), E_NOINTERFACE);
}

TEST_F(DsoundBuffer, NotificationPositionsAreCheckedAndFixedWhilePlaying) {
  MakeBuffer();
  // 10240 lies past the last byte and is rejected.
  DSBPOSITIONNOTIFY beyond{10240, event_};
  EXPECT_EQ(notify_->SetNotificationPositions(1, &beyond), DSERR_INVALIDPARAM);
  // Volumes above 0 or below -10000 are refused.
  EXPECT_EQ(buffer_->SetVolume(1), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer_->SetVolume(-10001), DSERR_INVALIDPARAM);
  buffer_->Play(0, 0, DSBPLAY_LOOPING);
  DSBPOSITIONNOTIFY ok{0, event_};
  // Positions cannot be changed while the buffer plays.
  EXPECT_EQ(notify_->SetNotificationPositions(1, &ok), DSERR_INVALIDCALL);
  // A stop position fires on Stop.
  buffer_->Stop();
  // DSBPN_OFFSETSTOP does not fire on Play, only on Stop.
  DSBPOSITIONNOTIFY stop{DSBPN_OFFSETSTOP, event_};
  ASSERT_EQ(notify_->SetNotificationPositions(1, &stop), DS_OK);
  buffer_->Play(0, 0, DSBPLAY_LOOPING);
  EXPECT_FALSE(Signalled());
  buffer_->Stop();
  EXPECT_TRUE(Signalled());
}

TEST_F(DsoundBuffer, WavPlaybackRecordsWhatPlayedWithTheVolume) {
  // The wav backend writes what plays to this file.
  std::string path = dstest::TempPath("dsound_play.wav");
  setenv("ZRONVIF_AUDIO_BACKEND", "wav", 1);
  setenv("ZRONVIF_AUDIO_PLAYBACK_FILE", path.c_str(), 1);
  MakeBuffer();
  EXPECT_STREQ(test::LastBackend(), "wav");
  void *p1, *p2;
  DWORD b1, b2;
  // The whole buffer is one region: 5120 samples, all set to 10000.
  ASSERT_EQ(buffer_->Lock(0, 10240, &p1, &b1, &p2, &b2, 0), DS_OK);
  auto* s = static_cast<int16_t*>(p1);
  for (DWORD i = 0; i < b1 / 2; ++i) s[i] = 10000;
  buffer_->Unlock(p1, b1, p2, b2);
  // Volume is in hundredths of a decibel: -2000 is -20 dB, an amplitude of one tenth, so 10000 is
  // written as 1000.
  ASSERT_EQ(buffer_->SetVolume(-2000), DS_OK);  // a tenth
  buffer_->Play(0, 0, DSBPLAY_LOOPING);
  // 100 ms at a tenth, then 100 ms at full volume: 800 samples of 1000, then 800 of 10000, 1600 in
  // all.
  test::AdvanceClock(100000);
  buffer_->SetVolume(0);
  test::AdvanceClock(100000);
  uint32_t rate = 0;
  auto samples = dstest::ReadWav16(path, &rate);
  EXPECT_EQ(rate, 8000u);
  ASSERT_EQ(samples.size(), 1600u);
  EXPECT_EQ(samples[0], 1000);
  EXPECT_EQ(samples[799], 1000);
  EXPECT_EQ(samples[800], 10000);
  unlink(path.c_str());
}

// A playback file that cannot be written (its folder is missing) gives no
// buffer: the sound would go nowhere while the device claimed to play it.
TEST_F(DsoundBuffer, AWavFileThatCannotBeWrittenGivesNoBuffer) {
  setenv("ZRONVIF_AUDIO_BACKEND", "wav", 1);
  setenv("ZRONVIF_AUDIO_PLAYBACK_FILE", "/nonexistent-zr-folder/played.wav", 1);
  format_ = dstest::Pcm(8000, 16, 1);
  DSBUFFERDESC desc{};
  desc.dwSize = kDsBufferDescSize;
  desc.dwFlags = 0x8188;
  desc.dwBufferBytes = 10240;
  desc.lpwfxFormat = &format_;
  // Creation fails with DSERR_NODRIVER and leaves buffer_ null, so TearDown releases nothing.
  EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &buffer_, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(buffer_, nullptr);
  // Unset so later tests do not inherit the bad path.
  unsetenv("ZRONVIF_AUDIO_PLAYBACK_FILE");
}

// The application writes a locked region without the buffer's lock: a cursor
// reaching it before the Unlock plays silence there, never half-written sound.
TEST_F(DsoundBuffer, ARegionHeldByALockPlaysAsSilence) {
  std::string path = dstest::TempPath("dsound_held.wav");
  setenv("ZRONVIF_AUDIO_BACKEND", "wav", 1);
  setenv("ZRONVIF_AUDIO_PLAYBACK_FILE", path.c_str(), 1);
  MakeBuffer();
  void *p1, *p2;
  DWORD b1, b2;
  ASSERT_EQ(buffer_->Lock(0, 10240, &p1, &b1, &p2, &b2, 0), DS_OK);
  for (DWORD i = 0; i < b1 / 2; ++i) static_cast<int16_t*>(p1)[i] = 1000;
  buffer_->Unlock(p1, b1, p2, b2);
  // Bytes 1600..3199 are held across the start of play.
  ASSERT_EQ(buffer_->Lock(1600, 1600, &p1, &b1, &p2, &b2, 0), DS_OK);  // samples 800..1599
  buffer_->Play(0, 0, DSBPLAY_LOOPING);
  // 250 ms is 2000 samples, so the cursor passes the whole held region while it is locked.
  test::AdvanceClock(250000);  // 2000 samples
  for (DWORD i = 0; i < b1 / 2; ++i) static_cast<int16_t*>(p1)[i] = 2000;
  buffer_->Unlock(p1, b1, p2, b2);
  // 2000 + 5120 = 7120 samples in the file; index 5120 + 800 is buffer sample 800 on the second
  // lap, after the Unlock.
  test::AdvanceClock(640000);  // a lap: 5120 samples
  auto samples = dstest::ReadWav16(path);
  ASSERT_EQ(samples.size(), 7120u);
  EXPECT_EQ(samples[799], 1000);
  EXPECT_EQ(samples[800], 0);
  EXPECT_EQ(samples[1599], 0);
  EXPECT_EQ(samples[1600], 1000);
  EXPECT_EQ(samples[5120 + 800], 2000) << "written while held, played once unlocked";
  unlink(path.c_str());
}

// A second render while the first is open writes its own numbered file: the
// first file keeps what it played.
TEST_F(DsoundBuffer, ASecondWavPlaybackWritesANumberedFile) {
  const std::string path = dstest::TempPath("dsound_two.wav");
  const std::string second = dstest::TempPath("dsound_two.2.wav");
  setenv("ZRONVIF_AUDIO_BACKEND", "wav", 1);
  setenv("ZRONVIF_AUDIO_PLAYBACK_FILE", path.c_str(), 1);
  // 0x8088 is the flags value for position and volume without notifications, so MakeBuffer skips
  // QueryInterface.
  constexpr DWORD kNoNotify = 0x8088;  // position and volume, no notifications
  auto fill = [](IDirectSoundBuffer* b, int16_t value) {
    void *p1, *p2;
    DWORD b1, b2;
    ASSERT_EQ(b->Lock(0, 10240, &p1, &b1, &p2, &b2, 0), DS_OK);
    auto* s = static_cast<int16_t*>(p1);
    for (DWORD i = 0; i < b1 / 2; ++i) s[i] = value;
    b->Unlock(p1, b1, p2, b2);
    b->Play(0, 0, DSBPLAY_LOOPING);
  };
  MakeBuffer(kNoNotify);
  fill(buffer_, 1000);
  test::AdvanceClock(100000);
  IDirectSoundBuffer* first = buffer_;
  buffer_ = nullptr;
  MakeBuffer(kNoNotify);
  fill(buffer_, 2000);
  // The first buffer plays through both advances (1600 samples); the second only through the last
  // (800), into the file with ".2" before the extension.
  test::AdvanceClock(100000);
  uint32_t rate = 0;
  auto a = dstest::ReadWav16(path, &rate);
  auto b = dstest::ReadWav16(second, &rate);
  ASSERT_EQ(a.size(), 1600u) << "the first play's file lost what it played";
  EXPECT_EQ(a.front(), 1000);
  EXPECT_EQ(a.back(), 1000);
  ASSERT_EQ(b.size(), 800u);
  EXPECT_EQ(b.front(), 2000);
  first->Release();
  buffer_->Release();
  // With both closed, the next render writes the named file afresh.
  buffer_ = nullptr;
  // With both released, the named file is written from the start: 800 samples of 3000.
  MakeBuffer(kNoNotify);
  fill(buffer_, 3000);
  test::AdvanceClock(100000);
  a = dstest::ReadWav16(path, &rate);
  ASSERT_EQ(a.size(), 800u);
  EXPECT_EQ(a.front(), 3000);
  unlink(path.c_str());
  unlink(second.c_str());
}

// The result of making an ALSA playback or capture buffer of 8000 Hz 16-bit
// mono on `device` (null: the setting left at its default).
HRESULT MakeAlsaBuffer(bool capture, const char* device) {
  setenv("ZRONVIF_AUDIO_BACKEND", "alsa", 1);
  if (device) {
    setenv("ZRONVIF_AUDIO_DEVICE", device, 1);
  } else {
    unsetenv("ZRONVIF_AUDIO_DEVICE");
  }
  WAVEFORMATEX format = dstest::Pcm(8000, 16, 1);
  HRESULT hr;
  if (capture) {
    IDirectSoundCapture* cap = nullptr;
    if (DirectSoundCaptureCreate(nullptr, &cap, nullptr) != DS_OK) return E_FAIL;
    DSCBUFFERDESC desc{kDsCaptureBufferDescSize, 0, 7680, 0, &format, 0, nullptr};
    IDirectSoundCaptureBuffer* buffer = nullptr;
    hr = cap->CreateCaptureBuffer(&desc, &buffer, nullptr);
    // A buffer returned alongside a failure code turns the result into E_FAIL, so the test sees
    // it.
    if (hr != DS_OK && buffer) hr = E_FAIL;  // a failure leaves no buffer
    if (buffer) buffer->Release();
    cap->Release();
  } else {
    IDirectSound8* ds = nullptr;
    if (DirectSoundCreate8(nullptr, &ds, nullptr) != DS_OK) return E_FAIL;
    ds->SetCooperativeLevel(0, DSSCL_PRIORITY);
    DSBUFFERDESC desc{};
    desc.dwSize = kDsBufferDescSize;
    desc.dwFlags = 0x8188;
    desc.dwBufferBytes = 10240;
    desc.lpwfxFormat = &format;
    IDirectSoundBuffer* buffer = nullptr;
    hr = ds->CreateSoundBuffer(&desc, &buffer, nullptr);
    if (hr != DS_OK && buffer) hr = E_FAIL;
    if (buffer) buffer->Release();
    ds->Release();
  }
  unsetenv("ZRONVIF_AUDIO_DEVICE");
  return hr;
}

// A sound device that cannot be opened gives no buffer, for playback and
// capture alike: silence in its place would claim a sound nobody hears.
TEST(DsoundAlsa, ADeviceThatCannotBeOpenedGivesNoBuffer) {
  for (bool capture : {false, true}) {
    SCOPED_TRACE(capture ? "capture" : "playback");
    EXPECT_EQ(MakeAlsaBuffer(capture, "zr_no_such_sound_device"), DSERR_NODRIVER);
    // The default device plays where the machine has one; where it has none
    // (as on machines without a sound card), the same answer.
    const HRESULT hr = MakeAlsaBuffer(capture, nullptr);
    // The default device may or may not exist on the machine; either a working alsa buffer or
    // DSERR_NODRIVER is accepted.
    if (hr == DS_OK) {
      EXPECT_STREQ(test::LastBackend(), "alsa");
    } else {
      EXPECT_EQ(hr, DSERR_NODRIVER);
    }
  }
  unsetenv("ZRONVIF_AUDIO_BACKEND");
}

// SetUp sets no backend; OpenRampCapture chooses wav and names the file that TearDown deletes.
class DsoundCapture : public ::testing::Test {
protected:
  void SetUp() override {
    test::Reset();
    test::UseManualClock(true);
    event_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  }
  void TearDown() override {
    if (buf_) buf_->Release();
    if (cap_) cap_->Release();
    if (!path_.empty()) unlink(path_.c_str());
    CloseHandle(event_);
    test::UseManualClock(false);
  }
  // A 7680-byte buffer (3840 samples, 8000 Hz 16-bit mono) capturing from a
  // WAV file of the ramp 0, 1, ... `samples` - 1 (looping at its end).
  void OpenRampCapture(const char* name, int samples) {
    path_ = dstest::TempPath(name);
    std::vector<int16_t> ramp(samples);
    // Each sample equals its index, so a value read back shows which file position it came from.
    for (int i = 0; i < samples; ++i) ramp[i] = static_cast<int16_t>(i);
    dstest::WriteWav16(path_, 8000, ramp);
    setenv("ZRONVIF_AUDIO_BACKEND", "wav", 1);
    setenv("ZRONVIF_AUDIO_CAPTURE_FILE", path_.c_str(), 1);
    ASSERT_EQ(DirectSoundCaptureCreate(nullptr, &cap_, nullptr), DS_OK);
    WAVEFORMATEX f = dstest::Pcm(8000, 16, 1);
    // 7680 bytes is 3840 samples, a 480 ms lap.
    DSCBUFFERDESC desc{kDsCaptureBufferDescSize, 0, 7680, 0, &f, 0, nullptr};
    ASSERT_EQ(cap_->CreateCaptureBuffer(&desc, &buf_, nullptr), DS_OK);
  }
  HANDLE event_;
  std::string path_;
  IDirectSoundCapture* cap_ = nullptr;
  IDirectSoundCaptureBuffer* buf_ = nullptr;
};

TEST_F(DsoundCapture, ReadsTheWavFileAtTheRateAndLoopsAtItsEnd) {
  ASSERT_NO_FATAL_FAILURE(OpenRampCapture("dsound_cap.wav", 1000));
  IDirectSoundCaptureBuffer* buf = buf_;
  EXPECT_STREQ(test::LastBackend(), "wav");
  IDirectSoundNotify* notify = nullptr;
  ASSERT_EQ(buf->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), DS_OK);
  DSBPOSITIONNOTIFY pos{639, event_};
  ASSERT_EQ(notify->SetNotificationPositions(1, &pos), DS_OK);
  ASSERT_EQ(buf->Start(DSCBSTART_LOOPING), DS_OK);
  // 320 samples pass notification byte 639, and the read cursor reaches 640.
  test::AdvanceClock(40000);  // 320 samples = 640 bytes
  EXPECT_TRUE(WaitForSingleObject(event_, 0) == WAIT_OBJECT_0);
  DWORD capture = 0, read = 0;
  ASSERT_EQ(buf->GetCurrentPosition(&capture, &read), DS_OK);
  EXPECT_EQ(read, 640u);
  // 320 + 800 = 1120 samples: the file's 0..999, then 0..119 after it loops; 1120 samples is the
  // 2240 bytes locked.
  test::AdvanceClock(100000);  // 800 more samples: the file loops after 1000
  void *p1, *p2;
  DWORD b1, b2;
  ASSERT_EQ(buf->Lock(0, 2240, &p1, &b1, &p2, &b2, 0), DS_OK);
  auto* s = static_cast<int16_t*>(p1);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[319], 319);
  EXPECT_EQ(s[999], 999);
  EXPECT_EQ(s[1000], 0);
  EXPECT_EQ(s[1119], 119);
  buf->Unlock(p1, b1, p2, b2);
  buf->Stop();
  notify->Release();
}

// The application reads a locked region without the buffer's lock: a device
// that laps the buffer meanwhile drops what falls there (an overrun) instead
// of writing under the reader; once unlocked, the region fills again.
TEST_F(DsoundCapture, ALapOverALockedRegionLeavesItAlone) {
  ASSERT_NO_FATAL_FAILURE(OpenRampCapture("dsound_cap_lap.wav", 10000));
  IDirectSoundCaptureBuffer* buf = buf_;
  ASSERT_EQ(buf->Start(DSCBSTART_LOOPING), DS_OK);
  // 800 samples captured fill the 1600 bytes locked next.
  test::AdvanceClock(100000);  // samples 0..799 captured
  void *p1, *p2;
  DWORD b1, b2;
  ASSERT_EQ(buf->Lock(0, 1600, &p1, &b1, &p2, &b2, 0), DS_OK);
  auto* s = static_cast<int16_t*>(p1);
  // 480000 µs is 3840 samples, exactly one lap, so the device passes the locked region without
  // writing into it.
  test::AdvanceClock(480000);  // a whole lap while it is held
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[799], 799);
  ASSERT_EQ(buf->Unlock(p1, b1, p2, b2), DS_OK);
  // After 800 + 3840 + 3840 = 8480 samples, buffer index 0 holds file sample 7680 (two laps of
  // 3840) and index 799 holds 8479.
  test::AdvanceClock(480000);  // the next lap fills it: samples 4640.. went on meanwhile
  ASSERT_EQ(buf->Lock(0, 1600, &p1, &b1, &p2, &b2, 0), DS_OK);
  s = static_cast<int16_t*>(p1);
  EXPECT_EQ(s[0], 7680);
  EXPECT_EQ(s[799], 8479);
  buf->Unlock(p1, b1, p2, b2);
  buf->Stop();
}

TEST_F(DsoundCapture, AFileInAnotherFormatIsRefusedAndNullIsSilent) {
  std::string path = dstest::TempPath("dsound_cap16k.wav");
  dstest::WriteWav16(path, 16000, std::vector<int16_t>(100, 5));
  setenv("ZRONVIF_AUDIO_BACKEND", "wav", 1);
  setenv("ZRONVIF_AUDIO_CAPTURE_FILE", path.c_str(), 1);
  IDirectSoundCapture* cap = nullptr;
  ASSERT_EQ(DirectSoundCaptureCreate(nullptr, &cap, nullptr), DS_OK);
  WAVEFORMATEX f = dstest::Pcm(8000, 16, 1);
  DSCBUFFERDESC desc{kDsCaptureBufferDescSize, 0, 7680, 0, &f, 0, nullptr};
  IDirectSoundCaptureBuffer* buf = nullptr;
  // A 16000 Hz file does not match the 8000 Hz buffer.
  EXPECT_EQ(cap->CreateCaptureBuffer(&desc, &buf, nullptr), DSERR_BADFORMAT);
  unlink(path.c_str());

  // The same capture object now makes a null-backend buffer; 8-bit PCM is unsigned, so its silence
  // is 0x80.
  setenv("ZRONVIF_AUDIO_BACKEND", "null", 1);
  WAVEFORMATEX f8 = dstest::Pcm(8000, 8, 1);
  desc.lpwfxFormat = &f8;
  ASSERT_EQ(cap->CreateCaptureBuffer(&desc, &buf, nullptr), DS_OK);
  buf->Start(DSCBSTART_LOOPING);
  // 10000 µs at 8000 Hz, one byte a sample, is the 80 bytes locked.
  test::AdvanceClock(10000);
  void *p1, *p2;
  DWORD b1, b2;
  ASSERT_EQ(buf->Lock(0, 80, &p1, &b1, &p2, &b2, 0), DS_OK);
  EXPECT_EQ(static_cast<uint8_t*>(p1)[79], 0x80);
  buf->Unlock(p1, b1, p2, b2);
  buf->Release();
  cap->Release();
}

TEST(DsoundRealClock, CursorMovesInRealTime) {
  setenv("ZRONVIF_AUDIO_BACKEND", "null", 1);
  test::UseManualClock(false);
  IDirectSound8* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
  ds->SetCooperativeLevel(0, DSSCL_PRIORITY);
  WAVEFORMATEX f = dstest::Pcm(8000, 16, 1);
  DSBUFFERDESC desc{kDsBufferDescSize, 0x8188, 10240, 0, &f, {}};
  IDirectSoundBuffer* b = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
  IDirectSoundNotify* n = nullptr;
  ASSERT_EQ(b->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&n)), DS_OK);
  HANDLE ev = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  // Byte 1599 is 800 frames, 100 ms at 16000 bytes a second: not reached within the first 50 ms,
  // but well within 2000 ms.
  DSBPOSITIONNOTIFY pos{1599, ev};  // 100 ms in
  n->SetNotificationPositions(1, &pos);
  b->Play(0, 0, DSBPLAY_LOOPING);
  EXPECT_EQ(WaitForSingleObject(ev, 50), WAIT_TIMEOUT) << "not before its time";
  EXPECT_EQ(WaitForSingleObject(ev, 2000), WAIT_OBJECT_0);
  n->Release();
  b->Release();
  ds->Release();
  CloseHandle(ev);
}

}  // namespace
