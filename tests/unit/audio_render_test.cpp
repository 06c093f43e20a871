// The DirectSound audio render over the layer's null and wav backends on the
// manual clock: sizes, Open's codes, start of playback, the playback thread's
// failures, and a tone played into a WAV file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "media/audio/audio_render_dsound.h"
#include "media/audio/audio_render_factory.h"
#include "sdk/dispatch/client_callback.h"
#include "tests/support/wait_until.h"
#include "tests/unit/dsound_test_util.h"

namespace {

CCliPlayerBase* const kPlayer = reinterpret_cast<CCliPlayerBase*>(0x5150);

class EventLog : public CClientCallbackObserver {
public:
  void OnCallback(void*, ZRHandle handle, int event, int status, int, const void*, int) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (event == ZR_EV_AUDIO_BUFFER_FAILED) statuses_.push_back({handle, status});
    changed_.notify_all();
  }
  // The status of the first 0x12009, or 0 when none came in time.
  int WaitStatus(int ms) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return !statuses_.empty(); });
    if (statuses_.empty()) return 0;
    EXPECT_EQ(statuses_[0].first, reinterpret_cast<ZRHandle>(kPlayer));
    return statuses_[0].second;
  }

private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<ZRHandle, int>> statuses_;
};

class AudioRender : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("ZRONVIF_AUDIO_BACKEND", "null", 1);
    zrdsound::test::Reset();
    zrdsound::test::UseManualClock(true);
    callback_ = CClientCallback::GetInstance();
    callback_->AddObserver(&log_);
  }
  void TearDown() override {
    ReleaseAudioRender(render_);
    callback_->RemoveObserver(&log_);
    CClientCallback::ReleaseInstance();
    zrdsound::test::UseManualClock(false);
    zrdsound::test::Reset();
  }
  // Renders made from now on play into a WAV file of this name; its path.
  static std::string PlayIntoWav(const char* name) {
    std::string path = dstest::TempPath(name);
    setenv("ZRONVIF_AUDIO_BACKEND", "wav", 1);
    setenv("ZRONVIF_AUDIO_PLAYBACK_FILE", path.c_str(), 1);
    return path;
  }
  void Make() { render_ = static_cast<CCliAudioRenderDSound*>(CreateAudioRender(kPlayer, 4100)); }
  // A render at 8000 Hz, 16-bit mono, on, and playing what was written.
  void StartPlaying() {
    Make();
    ASSERT_EQ(render_->Open(0, 4100, 8000, 16, 1), 0);
    render_->SetAudioState(true);
    std::vector<uint8_t> block(1000, 1);
    render_->Write(0, block.data(), 1000, 0);
    ASSERT_TRUE(render_->IsPlaying());
  }
  // Moves the clock in 10 ms steps.
  void Run(int ms) {
    for (int t = 0; t < ms; t += 10) zrdsound::test::AdvanceClock(10000);
  }

  CClientCallback* callback_ = nullptr;
  EventLog log_;
  CCliAudioRenderDSound* render_ = nullptr;
};

TEST_F(AudioRender, FactoryTakesTheIdRange) {
  for (int id : {0x1000, 0x1500, 0}) EXPECT_EQ(CreateAudioRender(kPlayer, id), nullptr) << id;
  for (int id : {0x1001, 0x14FF}) {
    CCliAudioRenderBase* r = CreateAudioRender(kPlayer, id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetVolume(), 100);
    EXPECT_FALSE(r->GetAudioState());
    EXPECT_EQ(r->GetCodec(), 4097);
    EXPECT_EQ(ReleaseAudioRender(r), 0);
  }
  EXPECT_EQ(ReleaseAudioRender(nullptr), 0);
}

TEST_F(AudioRender, ChunkAndBufferSizesFollowTheFormat) {
  struct Case {
    int rate, bits, channels, chunk, buffer;
  } cases[] = {{8000, 16, 1, 640, 10240}, {16000, 16, 2, 640, 10240}, {8000, 8, 3, 639, 10224}};
  for (const Case& c : cases) {
    Make();
    ASSERT_EQ(render_->Open(0, 4100, c.rate, c.bits, c.channels), 0);
    EXPECT_EQ(render_->GetChunkSize(), c.chunk);
    EXPECT_EQ(render_->GetBufferSize(), c.buffer);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(render_->GetNotifyPositions()[i].dwOffset, static_cast<DWORD>(c.chunk * (i + 1) - 1));
    }
    EXPECT_EQ(render_->GetSampleRate(), c.rate);
    ReleaseAudioRender(render_);
    render_ = nullptr;
  }
}

TEST_F(AudioRender, OpenReportsEachFailureAndLeavesNothingOpen) {
  using zrdsound::test::Call;
  struct Case {
    Call call;
    int code;
  } cases[] = {{Call::Create8, 0x12502},           {Call::SetCooperativeLevel, 0x12503},
               {Call::CreateSoundBuffer, 0x12504}, {Call::QueryBuffer8, 0x12505},
               {Call::QueryNotify, 0x12506},       {Call::SetNotificationPositions, 0x12507}};
  Make();
  EXPECT_EQ(render_->Write(0, "x", 1, 0), 0x12509);
  EXPECT_EQ(render_->SetVolume(40), -1);
  EXPECT_EQ(render_->GetVolume(), 40) << "kept even when not open";
  EXPECT_EQ(render_->SetAudioState(true), -1);
  for (const Case& c : cases) {
    zrdsound::test::FailNextCall(c.call);
    EXPECT_EQ(render_->Open(0, 4100, 8000, 16, 1), c.code);
    EXPECT_FALSE(render_->IsOpened());
  }
  EXPECT_EQ(render_->Open(0, 4098, 8000, 16, 2), 0x12512);
  EXPECT_EQ(render_->Open(0, 9999, 8000, 16, 1), 0x12512);
  EXPECT_EQ(render_->Open(0, 4100, 0, 0, 0), 0x12504) << "no format: no buffer, no division";
  EXPECT_FALSE(render_->IsOpened());
  ASSERT_EQ(render_->Open(0, 4100, 8000, 16, 1), 0);
  EXPECT_EQ(render_->Open(0, 4097, 8000, 16, 1), 0) << "same format: nothing changes";
}

// A sound device that cannot be opened (a WAV file that cannot be written, an
// ALSA device that does not exist) fails the Open as the sound buffer's
// creation, instead of playing into nothing.
TEST_F(AudioRender, ADeviceThatCannotOpenFailsTheOpen) {
  const std::string not_a_dir = dstest::TempPath("render_not_a_dir");
  FILE* f = std::fopen(not_a_dir.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  const std::string unwritable = not_a_dir + "/sound.wav";
  struct Case {
    const char* backend;
    const char* setting;
    const char* value;
  } cases[] = {
      {"wav", "ZRONVIF_AUDIO_PLAYBACK_FILE", unwritable.c_str()},
      {"alsa", "ZRONVIF_AUDIO_DEVICE", "zr_no_such_sound_device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backend);
    setenv("ZRONVIF_AUDIO_BACKEND", c.backend, 1);
    setenv(c.setting, c.value, 1);
    Make();
    EXPECT_EQ(render_->Open(0, 4100, 8000, 16, 1), 0x12504);
    EXPECT_FALSE(render_->IsOpened());
    ReleaseAudioRender(render_);
    render_ = nullptr;
    unsetenv(c.setting);
  }
  unlink(not_a_dir.c_str());
}

TEST_F(AudioRender, PlaysOnlyWhenOnAndPastTheThreshold) {
  Make();
  ASSERT_EQ(render_->Open(0, 4100, 8000, 16, 1), 0);
  std::vector<uint8_t> block(512, 1);
  EXPECT_EQ(render_->Write(0, block.data(), 512, 0), 0) << "audio starts off";
  EXPECT_EQ(render_->GetQueuedBytes(), 0u);
  ASSERT_EQ(render_->SetAudioState(true), 0);
  EXPECT_EQ(render_->Write(0, block.data(), 512, 0), 512);
  EXPECT_FALSE(render_->IsPlaying());
  EXPECT_EQ(render_->Write(0, block.data(), 2, 0), 2);
  EXPECT_TRUE(render_->IsPlaying());
  std::vector<uint8_t> big(2048, 1);
  while (render_->GetQueuedBytes() < 9000) render_->Write(0, big.data(), 1000, 0);
  EXPECT_EQ(render_->Write(0, big.data(), 2048, 0), 2048) << "what does not fit is dropped";
  EXPECT_EQ(render_->GetQueuedBytes(), 10240u);
  render_->SetAudioState(false);
  EXPECT_FALSE(render_->IsPlaying());
  render_->SetAudioState(true);
  EXPECT_EQ(render_->GetQueuedBytes(), 0u) << "turning on empties the ring";
}

TEST_F(AudioRender, FailedLockReportsAndStops) {
  struct Case {
    bool split;
    int status;
  } cases[] = {{false, 0x12510}, {true, 0x12511}};
  for (const Case& c : cases) {
    EventLog log;
    callback_->AddObserver(&log);
    ASSERT_NO_FATAL_FAILURE(StartPlaying());
    if (c.split) {
      zrdsound::test::SplitNextLock();
    } else {
      zrdsound::test::FailNextCall(zrdsound::test::Call::Lock);
    }
    zrdsound::test::AdvanceClock(40000);
    EXPECT_EQ(log.WaitStatus(2000), c.status);
    EXPECT_FALSE(render_->IsPlaying()) << "the buffer does not loop stale sound";
    callback_->RemoveObserver(&log);
    ReleaseAudioRender(render_);
    render_ = nullptr;
  }
}

// Once the playback thread has ended on a failed lock, nothing refills the
// buffer: later writes must not start it looping again until the next Open.
TEST_F(AudioRender, WritesAfterAPlaybackFailureStartNothingUntilReopened) {
  std::string path = PlayIntoWav("render_failed.wav");
  ASSERT_NO_FATAL_FAILURE(StartPlaying());
  std::vector<uint8_t> block(1000, 1);
  zrdsound::test::FailNextCall(zrdsound::test::Call::Lock);
  zrdsound::test::AdvanceClock(40000);
  ASSERT_EQ(log_.WaitStatus(2000), 0x12510);
  Run(40);
  size_t played = dstest::ReadWav16(path).size();

  for (int i = 0; i < 5; ++i) EXPECT_EQ(render_->Write(0, block.data(), 1000, 0), 1000);
  EXPECT_FALSE(render_->IsPlaying());
  Run(300);
  EXPECT_EQ(dstest::ReadWav16(path).size(), played) << "the file stops growing";

  // A new Open brings a new playback thread, and playback works again.
  ASSERT_EQ(render_->Close(), 0);
  ASSERT_EQ(render_->Open(0, 4100, 8000, 16, 1), 0);
  render_->SetAudioState(true);
  render_->Write(0, block.data(), 1000, 0);
  EXPECT_TRUE(render_->IsPlaying());
  ReleaseAudioRender(render_);
  render_ = nullptr;
  unlink(path.c_str());
}

TEST_F(AudioRender, LostBufferIsRestoredAndPlaybackGoesOn) {
  Make();
  ASSERT_EQ(render_->Open(0, 4100, 8000, 16, 1), 0);
  render_->SetAudioState(true);
  std::vector<uint8_t> block(1000, 1);
  render_->Write(0, block.data(), 1000, 0);
  zrdsound::test::LoseBuffers();
  Run(40);
  zrtest::WaitUntil([] { return zrdsound::test::RestoreCount() > 0; }, 2000);
  EXPECT_EQ(zrdsound::test::RestoreCount(), 1);
  zrtest::WaitUntil([&] { return render_->GetQueuedBytes() == 360; }, 2000);
  EXPECT_EQ(render_->GetQueuedBytes(), 360u) << "a chunk was read after the restore";
  EXPECT_EQ(log_.WaitStatus(50), 0);
  EXPECT_TRUE(render_->IsPlaying());
}

TEST_F(AudioRender, CloseEndsAThreadWaitingOnAStoppedBuffer) {
  Make();
  ASSERT_EQ(render_->Open(0, 4100, 8000, 16, 1), 0);
  render_->SetAudioState(true);
  std::vector<uint8_t> block(1000, 1);
  render_->Write(0, block.data(), 1000, 0);
  render_->SetAudioState(false);
  EXPECT_EQ(render_->Close(), 0);
  EXPECT_FALSE(render_->IsOpened());
}

TEST_F(AudioRender, ToneReachesTheWavFileAtRateFrequencyAndVolume) {
  std::string path = PlayIntoWav("render_tone.wav");
  Make();
  ASSERT_EQ(render_->Open(0, 4100, 8000, 16, 1), 0);
  render_->SetVolume(50);
  render_->SetAudioState(true);
  // 1 kHz at amplitude 10000, fed 20 ms at a time while the ring has room.
  // Each 640-byte chunk the clock plays past is refilled from the ring by the
  // playback thread; the clock moves on once it has been, as a real one would
  // give the thread the time.
  int phase = 0;
  size_t fed = 0, steps = 0;
  auto feed = [&](int ms) {
    for (int t = 0; t < ms; t += 10) {
      while (render_->GetQueuedBytes() < 4000) {
        int16_t s[160];
        for (int16_t& v : s) v = static_cast<int16_t>(10000 * std::sin(2 * M_PI * (phase++ % 8) / 8.0));
        fed += static_cast<size_t>(render_->Write(0, s, sizeof s, 0));
      }
      Run(10);
      ++steps;
      const size_t chunks = steps * 160 / 640;
      ASSERT_TRUE(zrtest::WaitUntil([&] { return fed - render_->GetQueuedBytes() >= chunks * 640; }, 5000))
          << "the playback thread did not refill chunk " << chunks;
    }
  };
  ASSERT_NO_FATAL_FAILURE(feed(2000));
  auto samples = dstest::ReadWav16(path);
  ASSERT_EQ(samples.size(), 16000u) << "two seconds at 8000 Hz";
  // The first loop of the buffer plays what it held before; the tone follows.
  int crossings = dstest::RisingCrossings(samples, 8000, 16000);
  EXPECT_NEAR(crossings, 1000, 3);
  int peak = 0;
  for (size_t i = 8000; i < 16000; ++i) peak = std::max(peak, std::abs(int(samples[i])));
  EXPECT_NEAR(peak, 10000 * std::pow(10.0, -1386 / 2000.0), 60);

  // Off: nothing more plays.
  render_->SetAudioState(false);
  Run(200);
  EXPECT_EQ(dstest::ReadWav16(path).size(), 16000u);
  ReleaseAudioRender(render_);
  render_ = nullptr;
  unlink(path.c_str());
}

}  // namespace
