// Camera audio and talk end to end, through the exports and the simulated
// camera, with the WAV sound backend: the camera's G.711 tone in the played
// file (rate, frequency, volume, on and off), and a tone from the capture file
// in the camera's backchannel recording.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "include/ZROnvif.h"
#include "sdk/clientmgr/clientmgr.h"
#include "sdk/dispatch/client_callback.h"
#include "tests/support/gated_relay.h"
#include "tests/support/handle_events.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_file.h"
#include "tests/support/needs.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 8000;   // the camera's G.711 and the player's PCM
constexpr int kTone = 1000;   // the simulator's tone and the microphone's
// The simulator's tone is at half scale; the decoder delivers PCM 12 dB below
// full scale, so it plays at full volume with this peak.
constexpr int kFullVolumePeak = 16384 / 4;

// Attenuation in hundredths of a decibel for volume 50 (2000 x ln 0.5, truncated).
constexpr int kAttenuation50 = -1386;

using zrtest::Analyse;
using zrtest::Le16;
using zrtest::Le32;
using zrtest::Measure;
using zrtest::ReadAll;
using zrtest::ReadWav;
using zrtest::WaitSamples;
using zrtest::Wav;

long FileSize(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// G.711 mu-law to 16-bit linear.
int16_t MulawDecode(uint8_t u) {
  u = static_cast<uint8_t>(~u);
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

void Put16(std::string* b, uint32_t v) {
  b->push_back(static_cast<char>(v & 0xFF));
  b->push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string* b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// One second of a sine at `hz` (whole cycles, so the capture loop stays
// continuous), 8000 Hz, 16-bit, mono.
bool WriteToneWav(const std::string& path, int hz, int amplitude) {
  std::string pcm;
  for (int i = 0; i < kRate; ++i)
    Put16(&pcm, static_cast<uint16_t>(static_cast<int16_t>(
                    std::lround(amplitude * std::sin(2 * M_PI * hz * i / kRate)))));
  std::string b = "RIFF";
  Put32(&b, static_cast<uint32_t>(36 + pcm.size()));
  b += "WAVEfmt ";
  Put32(&b, 16);
  Put16(&b, 1);
  Put16(&b, 1);
  Put32(&b, kRate);
  Put32(&b, kRate * 2);
  Put16(&b, 2);
  Put16(&b, 16);
  b += "data";
  Put32(&b, static_cast<uint32_t>(pcm.size()));
  b += pcm;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

class AudioE2E : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!zrtest::HaveSimRtsp()) return;
    char dir[] = "/tmp/zr_audio_e2e_XXXXXX";
    if (!mkdtemp(dir)) return;
    suite_dir_ = dir;
    backchannel_file_ = suite_dir_ + "/talk.ulaw";
    camera_ = new zrtest::SimRtsp(
        {"--test-size", "320x240", "--tone", std::to_string(kTone), "--backchannel-file", backchannel_file_});
  }
  static void TearDownTestSuite() {
    delete camera_;  // stops the simulator and waits for it
    camera_ = nullptr;
    if (!suite_dir_.empty()) std::system(("rm -rf '" + suite_dir_ + "'").c_str());
    suite_dir_.clear();
  }

  void SetUp() override {
    ZR_SKIP_MISSING_IF(!camera_) << "needs /usr/bin/python3 with gi (GstRtspServer)";
    ASSERT_GT(camera_->port(), 0) << "the simulated camera did not get ready";
    // The sound layer reads these when a buffer is made: before any play starts.
    setenv("ZRONVIF_AUDIO_BACKEND", "wav", 1);
    ZRCliInit();
    if (!clientmgr_default()) {
      clientmgr_startup();
      ASSERT_NE(clientmgr_create(), nullptr);
      own_manager_ = true;
    }
    ZRCliSetCallback(&zrtest::HandleEvents::Callback, &events_);
    queue_ = CSingleton<CClientCallback>::GetInstance();
    temp_ = std::make_unique<zrtest::TempDir>("zr_audio_case");
    ASSERT_TRUE(temp_->ok());
    dir_ = temp_->path();
  }
  void TearDown() override {
    if (play_) Stop();
    ZRCliSetCallback(nullptr, nullptr);
    if (queue_) CSingleton<CClientCallback>::ReleaseInstance();
    if (own_manager_) clientmgr_shutdown();
    ZRCliUnInit();
    unsetenv("ZRONVIF_AUDIO_BACKEND");
    unsetenv("ZRONVIF_AUDIO_DEVICE");
    unsetenv("ZRONVIF_AUDIO_PLAYBACK_FILE");
    unsetenv("ZRONVIF_AUDIO_CAPTURE_FILE");
    temp_.reset();
  }

  // Starts a play with its playback going to `wav` (through `port` when given,
  // a relay to the camera).
  void Start(const std::string& mount, const std::string& wav, int port = 0) {
    const std::string url = port ? "rtsp://127.0.0.1:" + std::to_string(port) + mount : camera_->url(mount);
    StartUrl(url, wav);
  }
  void StartUrl(const std::string& url, const std::string& wav, const char* user = "",
                const char* password = "") {
    setenv("ZRONVIF_AUDIO_PLAYBACK_FILE", wav.c_str(), 1);
    play_ = ZRCliStartPlayUrl(url.c_str(), "", user, password, 0);
    ASSERT_NE(play_, 0);
  }
  // Talks a tone into the play of `url` and checks the camera's recording of
  // it, sample for sample.
  void TalkToneReaches(const std::string& url, const std::string& recording, const char* user = "",
                       const char* password = "");
  void WaitConnected() {
    ASSERT_EQ(events_.Wait(play_, CB_RES_STARTPLAY, 15000), 0) << "no successful 0x30000";
  }
  void Stop() {
    ZRCliStopPlay(play_);
    EXPECT_NE(events_.Wait(play_, ZR_EV_PLAY_STOPPING, 5000), -12345)
        << "no 0x12100 after the stop";
    play_ = 0;
  }

  static zrtest::SimRtsp* camera_;
  static std::string suite_dir_;
  static std::string backchannel_file_;
  zrtest::HandleEvents events_;
  CClientCallback* queue_ = nullptr;
  bool own_manager_ = false;
  std::unique_ptr<zrtest::TempDir> temp_;
  std::string dir_;
  ZRHandle play_ = 0;
  std::unique_ptr<zrtest::GatedRelay> relay_;  // outlives the play stopped in TearDown
};
zrtest::SimRtsp* AudioE2E::camera_ = nullptr;
std::string AudioE2E::suite_dir_;
std::string AudioE2E::backchannel_file_;

TEST_F(AudioE2E, TonePlaysAtTheVolumeSetBeforeTheFirstBlock) {
  const std::string out = dir_ + "/played.wav";
  // The camera is reached through a relay held until the settings are made:
  // no audio block can arrive before them.
  relay_ = std::make_unique<zrtest::GatedRelay>(camera_->port());
  ASSERT_TRUE(relay_->ok());
  ASSERT_NO_FATAL_FAILURE(Start("/h264-pcmu", out, relay_->port()));
  EXPECT_EQ(ZRCPlayerSetVolume(play_, 50), 0);
  EXPECT_EQ(ZRCPlayerSetAudioState(play_, 1), 0);
  // Kept for the render to come; no render yet, so the getters answer 0.
  EXPECT_EQ(ZRCPlayerGetVolume(play_), 0);
  EXPECT_EQ(ZRCPlayerGetAudioState(play_), 0);
  relay_->Open();
  ASSERT_NO_FATAL_FAILURE(WaitConnected());

  // The buffer plays its first round (640 ms) before the ring's data: look past it.
  ASSERT_TRUE(WaitSamples(out, kRate * 5 / 2, 15000)) << "the tone was not played into " << out;
  Wav w = ReadWav(out);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.format, 1);
  EXPECT_EQ(w.rate, kRate);
  EXPECT_EQ(w.bits, 16);
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.block_align, 2);
  EXPECT_EQ(w.avg_bytes, kRate * 2);
  EXPECT_EQ(ZRCPlayerGetVolume(play_), 50) << "the render took the volume set before it existed";
  EXPECT_EQ(ZRCPlayerGetAudioState(play_), 1);

  // Played in real time: the file grows by the format's rate.
  {
    const size_t n0 = w.samples.size();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the period the rate is measured over
    const size_t n1 = ReadWav(out).samples.size();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double rate = static_cast<double>(n1 - n0) / seconds;
    EXPECT_NEAR(rate, kRate, kRate * 0.15) << "samples a second";
  }

  w = ReadWav(out);
  const Measure at50 = Analyse(w.samples, w.samples.size() - kRate, kRate);
  EXPECT_NEAR(at50.frequency, kTone, kTone * 0.03);
  // A 1000 Hz tone is never silent for more than a sample or two.
  EXPECT_LE(at50.longest_quiet, 2u) << "gaps of silence in the played tone";

  // Full volume: what is played after the call is louder by the attenuation.
  ASSERT_EQ(ZRCPlayerSetVolume(play_, 100), 0);
  EXPECT_EQ(ZRCPlayerGetVolume(play_), 100);
  const size_t mark = ReadWav(out).samples.size();
  ASSERT_TRUE(WaitSamples(out, mark + kRate * 5 / 4, 10000));
  w = ReadWav(out);
  const Measure at100 = Analyse(w.samples, mark + kRate / 4, kRate);
  EXPECT_NEAR(at100.frequency, kTone, kTone * 0.03);
  EXPECT_NEAR(at100.peak, kFullVolumePeak, kFullVolumePeak * 0.08);
  EXPECT_LE(at100.longest_quiet, 2u);
  const double expected = std::pow(10.0, kAttenuation50 / 2000.0);  // amplitude ratio, about 0.203
  ASSERT_GT(at100.peak, 0);
  EXPECT_NEAR(static_cast<double>(at50.peak) / at100.peak, expected, expected * 0.08)
      << "peaks " << at50.peak << " and " << at100.peak;
  EXPECT_NEAR(at50.rms / at100.rms, expected, expected * 0.05)
      << "rms " << at50.rms << " and " << at100.rms;

  // Off: nothing audible is played any more.
  ASSERT_EQ(ZRCPlayerSetAudioState(play_, 0), 0);
  EXPECT_EQ(ZRCPlayerGetAudioState(play_), 0);
  const size_t off = ReadWav(out).samples.size();
  // Off stops the playback: the window watched for sound is a stretch of time.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  w = ReadWav(out);
  EXPECT_EQ(Analyse(w.samples, off, w.samples.size()).loud, 0u)
      << (w.samples.size() - off) << " samples played while audio was off";

  // On again: the tone comes back, still at full volume.
  ASSERT_EQ(ZRCPlayerSetAudioState(play_, 1), 0);
  const size_t on = ReadWav(out).samples.size();
  ASSERT_TRUE(WaitSamples(out, on + kRate * 2, 10000)) << "no playback after turning audio on again";
  w = ReadWav(out);
  const Measure again = Analyse(w.samples, w.samples.size() - kRate, kRate);
  EXPECT_NEAR(again.frequency, kTone, kTone * 0.03);
  EXPECT_NEAR(again.peak, at100.peak, at100.peak * 0.08);

  Stop();
  // The file is complete once the play has stopped: sizes match its length.
  w = ReadWav(out);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.data_offset + w.data_size, w.file_bytes);
  EXPECT_EQ(w.riff_size + 8, w.file_bytes);
}

TEST_F(AudioE2E, AudioStartsOffAndTurnsOnAtFullVolume) {
  const std::string out = dir_ + "/default.wav";
  ASSERT_NO_FATAL_FAILURE(Start("/h264-pcmu", out));
  ASSERT_NO_FATAL_FAILURE(WaitConnected());
  // The render opens (and makes the file) on the first block; it stays silent.
  ASSERT_TRUE(WaitSamples(out, 0, 10000)) << "the audio render never opened";
  // Nothing plays while off: the window watched for sound is a stretch of time.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Wav w = ReadWav(out);
  EXPECT_EQ(Analyse(w.samples, 0, w.samples.size()).loud, 0u) << "sound while audio is off";
  EXPECT_EQ(ZRCPlayerGetAudioState(play_), 0);
  EXPECT_EQ(ZRCPlayerGetVolume(play_), 100);

  ASSERT_EQ(ZRCPlayerSetAudioState(play_, 1), 0);
  const size_t on = ReadWav(out).samples.size();
  ASSERT_TRUE(WaitSamples(out, on + kRate * 2, 10000));
  w = ReadWav(out);
  const Measure m = Analyse(w.samples, w.samples.size() - kRate, kRate);
  EXPECT_NEAR(m.frequency, kTone, kTone * 0.03);
  EXPECT_NEAR(m.peak, kFullVolumePeak, kFullVolumePeak * 0.08) << "full volume";
  Stop();
}

// A sound output that cannot be opened (a WAV file whose folder is missing,
// an ALSA device that does not exist) is reported with its code, and the
// play's audio reads off although it was turned on.
TEST_F(AudioE2E, ASoundOutputThatCannotOpenIsReported) {
  struct Case {
    const char* backend;
    std::string playback_file;
    const char* alsa_device;
  } cases[] = {
      {"wav", "/nonexistent-zr-folder/played.wav", nullptr},
      {"alsa", dir_ + "/unused.wav", "zr_no_such_sound_device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backend);
    setenv("ZRONVIF_AUDIO_BACKEND", c.backend, 1);
    if (c.alsa_device) setenv("ZRONVIF_AUDIO_DEVICE", c.alsa_device, 1);
    ASSERT_NO_FATAL_FAILURE(Start("/h264-pcmu", c.playback_file));
    ASSERT_NO_FATAL_FAILURE(WaitConnected());
    EXPECT_EQ(ZRCPlayerSetAudioState(play_, 1), 0);
    // The output opens with the stream's first sound.
    EXPECT_TRUE(events_.WaitData(play_, ZR_EV_RENDER_OPEN_FAILED, 10000, [](const std::string& code) {
      const long n = std::strtol(code.c_str(), nullptr, 10);
      return n >= 75009 && n <= 75026;
    })) << "no report of the audio output's failed open";
    EXPECT_EQ(ZRCPlayerGetAudioState(play_), 0);
    Stop();
    events_.Clear();
    unsetenv("ZRONVIF_AUDIO_DEVICE");
  }
}

// Talk with a microphone that cannot be opened is refused, not sent as
// silence.
TEST_F(AudioE2E, TalkWithAMicrophoneThatCannotOpenIsRefused) {
  setenv("ZRONVIF_AUDIO_BACKEND", "alsa", 1);
  setenv("ZRONVIF_AUDIO_DEVICE", "zr_no_such_sound_device", 1);
  ASSERT_NO_FATAL_FAILURE(Start("/backchannel", dir_ + "/played.wav"));
  ASSERT_NO_FATAL_FAILURE(WaitConnected());
  EXPECT_LT(ZRCStartAudio(play_), 0);
  Stop();
}

void AudioE2E::TalkToneReaches(const std::string& url, const std::string& recording,
                               const char* user, const char* password) {
  constexpr int kAmplitude = 12000;
  const std::string mic = dir_ + "/mic.wav";
  ASSERT_TRUE(WriteToneWav(mic, kTone, kAmplitude));
  setenv("ZRONVIF_AUDIO_CAPTURE_FILE", mic.c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(StartUrl(url, dir_ + "/played.wav", user, password));
  ASSERT_NO_FATAL_FAILURE(WaitConnected());

  const long before = std::max(0L, FileSize(recording));
  ASSERT_EQ(ZRCStartAudio(play_), 0);
  // The talk starts once the call has returned (opening the microphone and
  // the encoder is not talk time: under a sanitizer it took over half a second).
  const auto t0 = Clock::now();
  // Talks until the camera has recorded a good 2.5 s of it.
  EXPECT_TRUE(zrtest::WaitUntil([&] { return FileSize(recording) - before >= kRate * 5 / 2; }, 15000))
      << "the talk did not reach the camera";
  ZRCStopAudio(play_);
  const double talked = std::chrono::duration<double>(Clock::now() - t0).count();

  // What was sent arrives, then the recording stops growing.
  long size = FileSize(recording), last = -2;
  auto settle_end = Clock::now() + std::chrono::seconds(5);
  while (size != last && Clock::now() < settle_end) {
    last = size;
    // A quiet period is what is checked: no byte of talk after the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    size = FileSize(recording);
  }
  EXPECT_EQ(size, last) << "the backchannel recording still grows after ZRCStopAudio";
  const long bytes = size - before;
  // One mu-law byte per sample; the first frame needs 40 ms to be captured.
  EXPECT_GE(bytes, static_cast<long>(kRate * (talked - 0.5))) << "talked " << talked << " s";
  EXPECT_LE(bytes, static_cast<long>(kRate * (talked + 0.5))) << "talked " << talked << " s";

  const std::string all = ReadAll(recording);
  ASSERT_GE(all.size(), static_cast<size_t>(size));
  std::vector<int16_t> talk;
  for (long i = before; i < size; ++i) talk.push_back(MulawDecode(static_cast<uint8_t>(all[i])));
  ASSERT_GE(talk.size(), static_cast<size_t>(kRate * 2));
  // Two one-second windows: the tone, at the amplitude written.
  for (size_t from : {size_t{kRate / 4}, talk.size() - kRate}) {
    SCOPED_TRACE("window at sample " + std::to_string(from));
    const Measure m = Analyse(talk, from, kRate);
    EXPECT_NEAR(m.frequency, kTone, kTone * 0.03);
    EXPECT_NEAR(m.peak, kAmplitude, kAmplitude * 0.06);
    EXPECT_NEAR(m.rms, kAmplitude / std::sqrt(2.0), kAmplitude * 0.04);
    EXPECT_LE(m.longest_quiet, 2u) << "gaps of silence in the talk";
  }
  // Sample for sample the tone written (the file loops in whole cycles): one
  // phase for the whole recording, each sample within G.711's quantisation
  // step of the sine, so no frame was lost, repeated or cut.
  auto ideal = [&](size_t i, int phase) {
    return kAmplitude * std::sin(2 * M_PI * kTone * static_cast<double>(i + phase) / kRate);
  };
  int phase = 0;
  double best = 1e300;
  for (int p = 0; p < kRate / kTone; ++p) {
    double error = 0;
    for (size_t i = 0; i < 64; ++i) error += std::fabs(talk[i] - ideal(i, p));
    if (error < best) {
      best = error;
      phase = p;
    }
  }
  size_t off = 0, first_off = talk.size();
  for (size_t i = 0; i < talk.size(); ++i)
    if (std::fabs(talk[i] - ideal(i, phase)) > 320) {
      ++off;
      first_off = std::min(first_off, i);
    }
  EXPECT_EQ(off, 0u) << "samples off the tone, the first at " << first_off << " of " << talk.size();
  Stop();
}

TEST_F(AudioE2E, TalkToneReachesTheBackchannelRecording) {
  TalkToneReaches(camera_->url("/backchannel"), backchannel_file_);
}

// A camera that asks for a password (Basic or Digest) offers its backchannel
// as well: the talk reaches it.
TEST_F(AudioE2E, TalkReachesACameraThatAsksForAPassword) {
  for (const char* scheme : {"basic", "digest"}) {
    SCOPED_TRACE(scheme);
    const std::string recording = dir_ + "/talk-" + scheme + ".ulaw";
    zrtest::SimRtsp camera({"--test-size", "320x240", "--tone", std::to_string(kTone), "--backchannel-file",
                            recording, "--auth", scheme, "--user", "admin", "--password", "pa:ss"});
    ASSERT_GT(camera.port(), 0) << "the simulated camera did not get ready";
    TalkToneReaches(camera.url("/backchannel"), recording, "admin", "pa:ss");
    if (HasFatalFailure()) return;
    // The next play's handle may be this one's address again.
    events_.Clear();
  }
}

class AudioE2EChallenge : public AudioE2E, public ::testing::WithParamInterface<const char*> {};

// Talk reaches a camera that asks for Digest with qop first, or that offers
// SHA-256 and MD5 challenges (in either order; the answer is the MD5 one's).
// The camera checks every answer itself, qop, nc and cnonce included.
TEST_P(AudioE2EChallenge, TalkReachesTheCamera) {
  const std::string recording = dir_ + "/talk.ulaw";
  zrtest::SimRtsp camera({"--test-size", "320x240", "--tone", std::to_string(kTone), "--backchannel-file", recording,
                          "--auth", "digest", "--challenge", GetParam(), "--user", "admin", "--password", "pa:ss"});
  ASSERT_GT(camera.port(), 0) << "the simulated camera did not get ready";
  TalkToneReaches(camera.url("/backchannel"), recording, "admin", "pa:ss");
}

INSTANTIATE_TEST_SUITE_P(Forms, AudioE2EChallenge, ::testing::Values("qop-first", "sha256-md5", "md5-sha256"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
