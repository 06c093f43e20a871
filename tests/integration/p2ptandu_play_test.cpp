// Live plays and record playbacks of the P2P client library drawn into
// windows of the window layers, from the simulated camera's RTSP server
// reached through the stream the camera peer's device commands name; audio
// played through the WAV sound backend.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "p2ptandu/P2PTandu_test.h"
#include "platform/w32lite/test_api.h"
#include "platform/w32lite/winuser.h"
#include "tests/integration/p2ptandu_env.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_env.h"
#include "tests/support/wav_file.h"
#include "tests/support/needs.h"

namespace {

using Clock = std::chrono::steady_clock;
using zrw32::test::Image;

constexpr const char* kKey = "CAM-PLAY-01";
constexpr int kRate = 8000;
constexpr int kTone = 1000;

// The live streams' full-intensity colour bars, left to right, as 0xRRGGBB.
constexpr uint32_t kBars[] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF};
// The recorded stream's colour.
constexpr uint32_t kRecorded = 0x20A040;

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) >
        tolerance)
      return false;
  return true;
}

// The share of a row's pixels near the colour.
double Share(const Image& image, int y, uint32_t colour) {
  int n = 0;
  for (int x = 0; x < image.width; ++x) n += Near(image.At(x, y), colour, 40);
  return image.width ? static_cast<double>(n) / image.width : 0;
}

// The bars scroll: every bar's colour covers part of a row in the upper half.
bool HoldsBars(HWND window) {
  Image image;
  if (!zrw32::test::Capture(window, &image) || image.height < 4) return false;
  for (uint32_t bar : kBars)
    if (Share(image, image.height / 4, bar) < 0.05) return false;
  return true;
}

bool HoldsRecorded(HWND window) {
  Image image;
  return zrw32::test::Capture(window, &image) && image.height > 0 &&
         Share(image, image.height / 2, kRecorded) > 0.9;
}

bool WaitUntil(const std::function<bool()>& done, int ms) { return p2ptest::WaitFor(done, ms); }

LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

class P2PTanduPlay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!zrtest::HaveSimRtsp()) return;
    rtsp_ = new zrtest::SimRtsp({"--channels", "2", "--main-size", "320x240", "--test-size", "320x240"});
  }
  static void TearDownTestSuite() {
    delete rtsp_;
    rtsp_ = nullptr;
  }
  void SetUp() override {
    ZR_SKIP_MISSING_IF(!rtsp_) << "no GStreamer RTSP server for /usr/bin/python3";
    ASSERT_GT(rtsp_->port(), 0);
    Start(rtsp_->port());
  }
  void Start(int rtsp_port) {
    threads_before_ = zrtest::ProcessThreadCount();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = u"tandu-play";
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    RegisterClassExW(&wc);
    ASSERT_TRUE(camera_.Start(kKey, {"--rtsp-port", std::to_string(rtsp_port)}));
    ASSERT_EQ(P2PTandu_Init("127.0.0.1", 9, ""), 0);
    handle_ = P2PTandu_Create();
    ASSERT_GT(handle_, 0);
    ASSERT_EQ(P2PTandu_SetCallback(handle_, &tandutest::Events::Callback, &events_), 0);
    ASSERT_EQ(P2PTandu_LoginDevice(handle_, kKey, camera_.device_port(), "admin", "admin"), 0);
  }
  void TearDown() override {
    if (handle_) {
      P2PTandu_Stop(handle_);
      P2PTandu_Release(handle_);
      P2PTandu_Cleanup();
    }
    for (HWND w : windows_)
      if (IsWindow(w)) DestroyWindow(w);
    UnregisterClassW(u"tandu-play", nullptr);
    camera_.Stop();
  }
  HWND Window(int width = 320, int height = 240) {
    HWND w = CreateWindowExW(0, u"tandu-play", u"pane", WS_VISIBLE, 0, 0, width, height, 0, 0,
                             nullptr, nullptr);
    windows_.push_back(w);
    return w;
  }
  // True once the window's picture changed `count` times (10 s at most):
  // the scrolling bars are new pictures drawn.
  bool Draws(HWND window, int count = 1) {
    Image last;
    zrw32::test::Capture(window, &last);
    int changes = 0;
    return WaitUntil(
        [&] {
          Image now;
          zrw32::test::Capture(window, &now);
          if (now.pixels != last.pixels) {
            ++changes;
            last = std::move(now);
          }
          return changes >= count;
        },
        10000);
  }
  static std::vector<uint32_t> Pixels(HWND window) {
    Image image;
    zrw32::test::Capture(window, &image);
    return image.pixels;
  }
  // Releases the library and waits until every thread it ran ended.
  void ReleaseAll() {
    P2PTandu_Release(handle_);
    handle_ = 0;
    P2PTandu_Cleanup();
    EXPECT_TRUE(WaitUntil([&] { return zrtest::ProcessThreadCount() <= threads_before_; }, 3000))
        << zrtest::ProcessThreadCount() << " threads after Cleanup, " << threads_before_ << " before";
  }

  static zrtest::SimRtsp* rtsp_;
  tandutest::CameraPeer camera_;
  tandutest::Events events_;
  int handle_ = 0;
  int threads_before_ = 0;
  std::vector<HWND> windows_;
};
zrtest::SimRtsp* P2PTanduPlay::rtsp_ = nullptr;

TEST_F(P2PTanduPlay, LivePlaysDrawTheBarsIntoTwoWindowsUntilStopped) {
  HWND big = Window(320, 240);
  HWND small = Window(160, 120);
  ASSERT_EQ(P2PTandu_StartPlay(handle_, big, kKey, 1, 0), 0);
  ASSERT_EQ(P2PTandu_StartPlay(handle_, small, kKey, 2, 1), 0);
  EXPECT_TRUE(WaitUntil([&] { return HoldsBars(big); }, 10000)) << "no bars in the 320 x 240 window";
  EXPECT_TRUE(WaitUntil([&] { return HoldsBars(small); }, 10000)) << "no bars in the 160 x 120 window";
  EXPECT_TRUE(Draws(big)) << "the scrolling bars are drawn as they come";

  ASSERT_EQ(P2PTandu_StopPlay(handle_, kKey, 1), 0);
  const std::vector<uint32_t> stopped = Pixels(big);
  // The other play's new pictures: the stream went on meanwhile.
  EXPECT_TRUE(Draws(small, 3)) << "the other play goes on";
  EXPECT_TRUE(Pixels(big) == stopped) << "drawing after StopPlay returned";
  DestroyWindow(big);  // at once: nothing draws into it any more
  EXPECT_TRUE(Draws(small)) << "the other play goes on";
  EXPECT_EQ(P2PTandu_StopPlay(handle_, kKey, 1), 0) << "a second stop is ignored";
  ASSERT_EQ(P2PTandu_StopPlay(handle_, kKey, 2), 0);
  EXPECT_EQ(events_.Count(P2PTANDU_EV_PLAY_ENDED), 0u) << "a stopped play did not end on its own";
}

TEST_F(P2PTanduPlay, FailedStartsAnswerAtOnce) {
  HWND w = Window();
  EXPECT_EQ(P2PTandu_StartPlay(handle_, w, "NOT-LOGGED-IN", 1, 0), -6);
  EXPECT_EQ(P2PTandu_StartPlay(handle_, w, kKey, 7, 0), -7) << "a channel the device lacks";
  EXPECT_EQ(P2PTandu_StartPlay(handle_, 0, kKey, 1, 0), -1);
  EXPECT_LT(P2PTandu_AudioOn(handle_, kKey, 1), 0) << "no play";
  EXPECT_LT(P2PTandu_GetAudioState(handle_, kKey, 1), 0) << "no play";
  // A stream path longer than its 255 characters is refused, not cut.
  const std::string stream = "{\"res\": 200, \"rtsp_port\": " + std::to_string(rtsp_->port()) + ", \"path\": \"/";
  camera_.Control(tandutest::RawReply((stream + std::string(255, 'p') + "\"}\n").c_str(), "tandu.stream"));
  EXPECT_EQ(P2PTandu_StartPlay(handle_, w, kKey, 1, 0), -5);
  camera_.Control(tandutest::RawReply(nullptr, "tandu.stream"));
}

TEST_F(P2PTanduPlay, DestroyingTheWindowUnderAPlayOnlyEndsItsDrawing) {
  HWND w = Window();
  ASSERT_EQ(P2PTandu_StartPlay(handle_, w, kKey, 1, 1), 0);
  ASSERT_TRUE(WaitUntil([&] { return HoldsBars(w); }, 10000));
  const std::set<pid_t> running = zrtest::ThreadIds();
  DestroyWindow(w);
  // The drawing thread ends at its first picture for the gone window.
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::set<pid_t> now = zrtest::ThreadIds();
        for (pid_t id : running)
          if (!now.count(id)) return true;
        return false;
      },
      5000));
  const auto start = Clock::now();
  EXPECT_EQ(P2PTandu_StopPlay(handle_, kKey, 1), 0);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 3000);
}

TEST_F(P2PTanduPlay, AudioPlaysTheToneWhileOnAtTheVolumeSet) {
  zrtest::TempDir dir;
  const std::string out = dir.path() + "/played.wav";
  setenv("ZRONVIF_AUDIO_BACKEND", "wav", 1);
  setenv("ZRONVIF_AUDIO_PLAYBACK_FILE", out.c_str(), 1);
  HWND w = Window();
  ASSERT_EQ(P2PTandu_StartPlay(handle_, w, kKey, 1, 1), 0);
  EXPECT_EQ(P2PTandu_GetAudioState(handle_, kKey, 1), 0) << "off at the start";
  ASSERT_EQ(P2PTandu_AudioOn(handle_, kKey, 1), 0);
  // The buffer plays its first round before the ring's data: look past it.
  ASSERT_TRUE(zrtest::WaitSamples(out, kRate * 5 / 2, 15000)) << "nothing played into " << out;
  zrtest::Wav wav = zrtest::ReadWav(out);
  const zrtest::Measure full = zrtest::Analyse(wav.samples, wav.samples.size() - kRate, kRate);
  EXPECT_NEAR(full.frequency, kTone, kTone * 0.03);
  EXPECT_LE(full.longest_quiet, 2u);
  EXPECT_EQ(P2PTandu_GetAudioState(handle_, kKey, 1), 1);

  ASSERT_EQ(P2PTandu_SetVolume(handle_, kKey, 1, 50), 0);
  size_t mark = zrtest::ReadWav(out).samples.size();
  ASSERT_TRUE(zrtest::WaitSamples(out, mark + kRate * 5 / 4, 10000));
  wav = zrtest::ReadWav(out);
  const zrtest::Measure half = zrtest::Analyse(wav.samples, mark + kRate / 4, kRate);
  EXPECT_NEAR(half.frequency, kTone, kTone * 0.03);
  ASSERT_GT(full.rms, 0);
  EXPECT_LT(half.rms / full.rms, 0.5) << "volume 50 attenuates";
  EXPECT_GT(half.rms / full.rms, 0.05);

  ASSERT_EQ(P2PTandu_AudioOff(handle_, kKey, 1), 0);
  EXPECT_EQ(P2PTandu_GetAudioState(handle_, kKey, 1), 0);
  mark = zrtest::ReadWav(out).samples.size();
  // The sampling period of the check: off plays nothing (the file stops
  // growing), so there is no later sound to wait for.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  wav = zrtest::ReadWav(out);
  EXPECT_EQ(zrtest::Analyse(wav.samples, mark, wav.samples.size()).loud, 0u) << "sound while off";
  P2PTandu_StopPlay(handle_, kKey, 1);
  unsetenv("ZRONVIF_AUDIO_BACKEND");
  unsetenv("ZRONVIF_AUDIO_PLAYBACK_FILE");
}

// A sound device that cannot open (a WAV file whose folder is missing, an
// ALSA device that does not exist): AudioOn says so once the play's first
// sound tried to open it, and keeps saying so; the audio state, which only
// reads, says it is not playing.
TEST_F(P2PTanduPlay, AudioOnTellsASoundDeviceThatCannotOpen) {
  struct Case {
    const char* backend;
    const char* setting;
    const char* value;
  } cases[] = {
      {"wav", "ZRONVIF_AUDIO_PLAYBACK_FILE", "/nonexistent-zr-folder/played.wav"},
      {"alsa", "ZRONVIF_AUDIO_DEVICE", "zr_no_such_sound_device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backend);
    setenv("ZRONVIF_AUDIO_BACKEND", c.backend, 1);
    setenv(c.setting, c.value, 1);
    HWND w = Window();
    ASSERT_EQ(P2PTandu_StartPlay(handle_, w, kKey, 1, 1), 0);
    EXPECT_TRUE(WaitUntil([&] { return P2PTandu_AudioOn(handle_, kKey, 1) == -2; }, 10000))
        << "the audio claims to be on";
    EXPECT_EQ(P2PTandu_GetAudioState(handle_, kKey, 1), 0);
    EXPECT_EQ(P2PTandu_AudioOn(handle_, kKey, 1), -2);
    EXPECT_EQ(P2PTandu_AudioOff(handle_, kKey, 1), 0);
    EXPECT_TRUE(Draws(w)) << "the pictures go on without sound";
    P2PTandu_StopPlay(handle_, kKey, 1);
    unsetenv("ZRONVIF_AUDIO_BACKEND");
    unsetenv(c.setting);
  }
}

TEST_F(P2PTanduPlay, PlaybackDrawsTheRecordingAndObeysItsControls) {
  HWND w = Window();
  const int id = P2PTandu_StartPlayback(handle_, w, kKey, 1, "20261214080000");
  ASSERT_GT(id, 0);
  ASSERT_TRUE(WaitUntil([&] { return HoldsRecorded(w); }, 10000)) << "not the recorded picture";
  EXPECT_FALSE(HoldsBars(w));
  for (int value : {1, 3, 4, 5, 2}) EXPECT_EQ(P2PTandu_ControlPlayback(id, value), 0) << value;
  for (int value : {0, 6, -1}) EXPECT_LT(P2PTandu_ControlPlayback(id, value), 0) << value;
  const std::string state = camera_.Control("{}");
  EXPECT_NE(state.find("\"control\": [1, 3, 4, 5, 2]"), std::string::npos) << state;
  EXPECT_EQ(P2PTandu_StopPlayback(id), 0);
  const std::vector<uint32_t> stopped = Pixels(w);
  EXPECT_TRUE(WaitUntil([&] { return camera_.Control("{}").find("\"playbacks\": {}") != std::string::npos; }, 3000))
      << "the device was told the playback ended";
  EXPECT_TRUE(Pixels(w) == stopped) << "drawing after StopPlayback returned";
  EXPECT_EQ(P2PTandu_StopPlayback(id), 0) << "a second stop is ignored";
  EXPECT_LT(P2PTandu_ControlPlayback(id, 2), 0);
  const int next = P2PTandu_StartPlayback(handle_, w, kKey, 1, "20261214080000");
  EXPECT_GT(next, id) << "ids are not reused";
  P2PTandu_StopPlayback(next);
}

TEST_F(P2PTanduPlay, PausedPlaybackDrawsNothingUntilResumed) {
  HWND w = Window();
  const int id = P2PTandu_StartPlayback(handle_, w, kKey, 1, "20261214080000");
  ASSERT_GT(id, 0);
  ASSERT_TRUE(WaitUntil([&] { return HoldsRecorded(w); }, 10000));
  ASSERT_EQ(P2PTandu_ControlPlayback(id, 1), 0);
  // Paint the window black; a paused playback leaves it so.
  HDC dc = GetDC(w);
  RECT all{0, 0, 320, 240};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  ReleaseDC(w, dc);
  // The sampling period of the check: nothing is drawn while paused.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(HoldsRecorded(w));
  ASSERT_EQ(P2PTandu_ControlPlayback(id, 2), 0);
  EXPECT_TRUE(WaitUntil([&] { return HoldsRecorded(w); }, 5000));
  P2PTandu_StopPlayback(id);
}

TEST_F(P2PTanduPlay, StopDuringPlaysReturnsPromptly) {
  HWND a = Window(), b = Window();
  ASSERT_EQ(P2PTandu_StartPlay(handle_, a, kKey, 1, 1), 0);
  ASSERT_GT(P2PTandu_StartPlayback(handle_, b, kKey, 2, "20261214080000"), 0);
  const auto start = Clock::now();
  ASSERT_EQ(P2PTandu_Stop(handle_), 0);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 3000);
  const std::vector<uint32_t> live = Pixels(a), playback = Pixels(b);
  // Once every thread of the library ended, nothing drew after the stop.
  ReleaseAll();
  EXPECT_TRUE(Pixels(a) == live) << "the live play drew after the stop";
  EXPECT_TRUE(Pixels(b) == playback) << "the playback drew after the stop";
}

// While it lives, no sound device of the library finishes opening (a device
// slow to open); when it ends, they open.
struct SoundDeviceOpenHeld {
  SoundDeviceOpenHeld() { P2PTanduTest_HoldAudioOpen(1); }
  ~SoundDeviceOpenHeld() { P2PTanduTest_HoldAudioOpen(0); }
};

// A sound device slow to open (a first open reads the sound system's
// configuration) holds the play's first audio block; a stop that comes
// meanwhile does not wait for it.
TEST_F(P2PTanduPlay, StopDoesNotWaitForASlowSoundDevice) {
  auto hold = std::make_unique<SoundDeviceOpenHeld>();
  HWND w = Window();
  ASSERT_EQ(P2PTandu_StartPlay(handle_, w, kKey, 1, 1), 0);
  ASSERT_TRUE(WaitUntil([] { return P2PTanduTest_HeldAudioOpens() > 0; }, 10000))
      << "the play opened no sound device";
  std::atomic<bool> stopped{false};
  std::thread stop([&] {
    EXPECT_EQ(P2PTandu_StopPlay(handle_, kKey, 1), 0);
    stopped = true;
  });
  const bool prompt = WaitUntil([&] { return stopped.load(); }, 3000);
  hold.reset();  // the device opens: a stop that waited for it returns now
  stop.join();
  EXPECT_TRUE(prompt) << "the stop waited for the sound device to open";
  // The device opened after the stop; what it made ends with the library.
  ReleaseAll();
}

// While a slow sound device opens, the play drops the sound and its pictures
// go on. The stream's audio ring holds some 4.2 s of the camera's sound (40960
// bytes of 160-byte blocks every 20 ms); a play that stopped taking the sound
// filled it, and the full ring held the stream's pictures and its end.
TEST_F(P2PTanduPlay, ASlowSoundDeviceHoldsNeitherThePicturesNorTheStream) {
  auto hold = std::make_unique<SoundDeviceOpenHeld>();
  HWND w = Window();
  ASSERT_EQ(P2PTandu_StartPlay(handle_, w, kKey, 1, 1), 0);
  ASSERT_TRUE(WaitUntil([] { return P2PTanduTest_HeldAudioOpens() > 0; }, 10000))
      << "the play opened no sound device";
  // Well past the ring's span, new pictures are still drawn.
  const auto until = Clock::now() + std::chrono::seconds(7);
  do {
    ASSERT_TRUE(Draws(w)) << "the pictures stopped while the sound device opened";
  } while (Clock::now() < until);
  EXPECT_EQ(P2PTandu_StopPlay(handle_, kKey, 1), 0);
  hold.reset();
}

// A camera whose RTSP server goes away mid-play: the drawing and the sound
// end, the stop is clean; also while the play's sound device is still opening
// (a first open can take seconds), when a play that stopped taking the sound
// let the stream's full audio ring hide the camera's end.
class P2PTanduPlayVanish : public ::testing::TestWithParam<bool> {};

TEST_P(P2PTanduPlayVanish, ACameraVanishingMidPlayEndsTheDrawing) {
  ZR_SKIP_MISSING_IF(!zrtest::HaveSimRtsp()) << "no GStreamer RTSP server for /usr/bin/python3";
  const bool device_opening = GetParam();
  std::unique_ptr<SoundDeviceOpenHeld> hold;
  if (device_opening) hold = std::make_unique<SoundDeviceOpenHeld>();
  auto rtsp = std::make_unique<zrtest::SimRtsp>(std::vector<std::string>{"--channels", "1"});
  ASSERT_GT(rtsp->port(), 0);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = u"tandu-vanish";
  RegisterClassExW(&wc);
  HWND w = CreateWindowExW(0, u"tandu-vanish", u"pane", WS_VISIBLE, 0, 0, 320, 240, 0, 0, nullptr,
                           nullptr);
  tandutest::CameraPeer camera;
  ASSERT_TRUE(camera.Start(kKey, {"--rtsp-port", std::to_string(rtsp->port()), "--channels", "1"}));
  ASSERT_EQ(P2PTandu_Init("127.0.0.1", 9, ""), 0);
  const int h = P2PTandu_Create();
  tandutest::Events events;
  ASSERT_EQ(P2PTandu_SetCallback(h, &tandutest::Events::Callback, &events), 0);
  ASSERT_EQ(P2PTandu_LoginDevice(h, kKey, camera.device_port(), "admin", "admin"), 0);
  ASSERT_EQ(P2PTandu_StartPlay(h, w, kKey, 1, 1), 0);
  ASSERT_TRUE(WaitUntil([&] { return HoldsBars(w); }, 10000));
  if (device_opening) {
    ASSERT_TRUE(WaitUntil([] { return P2PTanduTest_HeldAudioOpens() > 0; }, 10000))
        << "the play opened no sound device";
  }
  EXPECT_EQ(P2PTanduTest_PlayLoopsRunning(h, kKey, 1), 2);
  rtsp.reset();  // the camera's streams vanish
  // The play's drawing and audio loops end (the play itself stays until its stop).
  EXPECT_TRUE(WaitUntil([&] { return P2PTanduTest_PlayLoopsRunning(h, kKey, 1) == 0; }, 5000))
      << "the play drew or waited for sound after the camera went";
  // The application hears of it once: its window would keep the last picture.
  tandutest::Event ended{};
  ASSERT_TRUE(events.Wait(P2PTANDU_EV_PLAY_ENDED, &ended, 5000)) << "the play's end was not told";
  EXPECT_EQ(ended.handle, h);
  EXPECT_EQ(ended.param, 1);
  EXPECT_EQ(ended.status, -2);
  EXPECT_EQ(ended.text, kKey);
  const auto start = Clock::now();
  EXPECT_EQ(P2PTandu_StopPlay(h, kKey, 1), 0);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 3000);
  hold.reset();  // the device opens after the stop; the library's end releases it
  EXPECT_EQ(events.Count(P2PTANDU_EV_PLAY_ENDED), 1u);
  P2PTandu_Release(h);
  P2PTandu_Cleanup();
  DestroyWindow(w);
  UnregisterClassW(u"tandu-vanish", nullptr);
  camera.Stop();
}

INSTANTIATE_TEST_SUITE_P(SoundDevice, P2PTanduPlayVanish, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "StillOpening" : "Open"; });

}  // namespace
