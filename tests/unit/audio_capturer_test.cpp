// The talk capturer: observers, chunk sizes, Open's failures, and frames of a
// tone read from a WAV file as the microphone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "media/audio/audio_capturer_dsound.h"
#include "media/audio/audio_capturer_factory.h"
#include "tests/unit/dsound_test_util.h"
#include "tests/support/wait_until.h"

namespace {

// Copies each delivered buffer as length/2 16-bit samples along with its byte length; the mutex
// guards against calls from the capture thread while the test thread counts.
class Frames : public CCliAudioCapturerObserver {
public:
  void OnAudioCaptured(const void* data, int length) override {
    std::lock_guard<std::mutex> guard(lock);
    auto* s = static_cast<const int16_t*>(data);
    frames.emplace_back(s, s + length / 2);
    lengths.push_back(length);
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return frames.size();
  }
  std::mutex lock;
  std::vector<std::vector<int16_t>> frames;
  std::vector<int> lengths;
};

// Each test starts on the null backend with a manual clock, so capture moves on only when the test
// advances the clock; TearDown expects release to answer 0 and then puts the real clock back.
class AudioCapturer : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("ZRONVIF_AUDIO_BACKEND", "null", 1);
    zrdsound::test::Reset();
    zrdsound::test::UseManualClock(true);
    capturer_ = static_cast<CCliAudioCapturerDSound*>(CreateAudioCapturer(""));
    ASSERT_NE(capturer_, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(ReleaseAudioCapturer(capturer_), 0);
    zrdsound::test::UseManualClock(false);
    zrdsound::test::Reset();
  }
  // The wait's answer is ignored here; each test checks the counts afterwards.
  void WaitFor(Frames& f, size_t n) {
    zrtest::WaitUntil([&] { return f.Count() >= n; }, 2000);
  }
  CCliAudioCapturerDSound* capturer_ = nullptr;
};

TEST_F(AudioCapturer, FactoryAndObservers) {
  EXPECT_EQ(CreateAudioCapturer("NOCAP"), nullptr);
  EXPECT_EQ(ReleaseAudioCapturer(nullptr), -1);
  Frames a, b;
  capturer_->AddObserver(&a);
  capturer_->AddObserver(&b);
  // Adding an observer that is already registered must still deliver once per Dispatch.
  capturer_->AddObserver(&a);
  int16_t pcm[4] = {1, 2, 3, 4};
  EXPECT_EQ(capturer_->Dispatch(pcm, 8), 8);
  EXPECT_EQ(a.Count(), 1u) << "registered once";
  EXPECT_EQ(b.Count(), 1u);
  // Dispatch answers the byte count on success and -1 for null data or zero length.
  EXPECT_EQ(capturer_->Dispatch(nullptr, 8), -1);
  EXPECT_EQ(capturer_->Dispatch(pcm, 0), -1);
  capturer_->RemoveObserver(&a);
  capturer_->Dispatch(pcm, 8);
  EXPECT_EQ(a.Count(), 1u);
  EXPECT_EQ(b.Count(), 2u);
  capturer_->RemoveObserver(&b);
}

TEST_F(AudioCapturer, ChunkFollowsTheFrameSizeInWholeSampleFrames) {
  // The chunk is the frame size rounded down to whole sample frames: 1000 bytes at 3 channels of 2
  // bytes is 166 frames of 6 bytes, 996 bytes. A frame size of 0 falls back to 640, and a huge one
  // is capped at kMaxFrameBytes.
  struct Case {
    int frame, bits, channels, chunk;
  } cases[] = {{640, 16, 1, 640}, {0, 16, 1, 640}, {1000, 16, 2, 1000}, {1000, 16, 3, 996},
               {1 << 30, 16, 1, CCliAudioCapturerDSound::kMaxFrameBytes}};
  for (const Case& c : cases) {
    capturer_->SetFrameSize(c.frame);
    ASSERT_EQ(capturer_->Open(4100, 8000, c.bits, c.channels), 0);
    EXPECT_EQ(capturer_->GetChunkSize(), c.chunk);
    // The buffer holds twelve chunks with a notify position at the last byte of each, the twelfth
    // at 12 * chunk - 1.
    EXPECT_EQ(capturer_->GetBufferSize(), 12 * c.chunk);
    EXPECT_EQ(capturer_->GetNotifyPositions()[11].dwOffset, static_cast<DWORD>(12 * c.chunk - 1));
    EXPECT_EQ(capturer_->Close(), 0);
  }
}

TEST_F(AudioCapturer, OpenFailsCleanly) {
  using zrdsound::test::Call;
  // A format of zero rate, bits and channels is refused.
  EXPECT_EQ(capturer_->Open(4100, 0, 0, 0), -1) << "no audio played yet";
  for (Call call : {Call::CaptureCreate, Call::CreateCaptureBuffer, Call::QueryNotify,
                    Call::SetNotificationPositions, Call::Start}) {
    // Each step of opening is made to fail once in turn; Open must then answer -1, stay closed and
    // leave the chunk size 0.
    zrdsound::test::FailNextCall(call);
    EXPECT_EQ(capturer_->Open(4100, 8000, 16, 1), -1);
    EXPECT_FALSE(capturer_->IsOpened());
    EXPECT_EQ(capturer_->GetChunkSize(), 0);
  }
  EXPECT_EQ(capturer_->Open(4100, 8000, 16, 1), 0);
  // Open on a capturer that is already open answers 0 again.
  EXPECT_EQ(capturer_->Open(4100, 8000, 16, 1), 0) << "reopens";
}

TEST_F(AudioCapturer, ToneFromTheFileArrivesInFramesInOrder) {
  std::string path = dstest::TempPath("capture_tone.wav");
  std::vector<int16_t> tone(8000);
  // One second of a 500 Hz tone at 8000 samples a second, amplitude 8000.
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 500 * i / 8000.0));
  dstest::WriteWav16(path, 8000, tone);
  setenv("ZRONVIF_AUDIO_BACKEND", "wav", 1);
  setenv("ZRONVIF_AUDIO_CAPTURE_FILE", path.c_str(), 1);

  Frames frames;
  capturer_->AddObserver(&frames);
  capturer_->SetFrameSize(640);
  // A 640-byte frame is 320 samples, so each AdvanceClock(40000) brings one frame and 120000
  // brings three at once.
  ASSERT_EQ(capturer_->Open(4100, 8000, 16, 1), 0);
  // One frame at a time, then a late wake with three ready, then across the
  // end of the 7680-byte buffer.
  for (int i = 0; i < 4; ++i) {
    zrdsound::test::AdvanceClock(40000);
    WaitFor(frames, i + 1);
  }
  zrdsound::test::AdvanceClock(120000);
  WaitFor(frames, 7);
  // Twelve 640-byte frames fill the 7680-byte buffer, so these eight steps read across its end and
  // must carry on from its start.
  for (int i = 0; i < 8; ++i) {
    zrdsound::test::AdvanceClock(40000);
    WaitFor(frames, 8 + i);
  }
  capturer_->Close();
  capturer_->RemoveObserver(&frames);
  // 4 + 3 + 8 = 15 frames.
  ASSERT_EQ(frames.Count(), 15u);
  size_t at = 0;
  for (size_t f = 0; f < frames.frames.size(); ++f) {
    EXPECT_EQ(frames.lengths[f], 640);
    // at runs across all frames, so a dropped, repeated or reordered frame breaks the match with
    // the tone.
    for (int16_t s : frames.frames[f]) ASSERT_EQ(s, tone[at++ % tone.size()]) << "frame " << f;
  }
  unlink(path.c_str());
}

}  // namespace
