// What the sample program shows, checked on screen through the exports against
// the simulated camera's RTSP server: the renderer opens on the first picture,
// the video reaches the application's X11 window (read back with XGetImage),
// the on-screen text appears where it was placed once a renderer exists, a
// snapshot after the picture is a JPEG that decodes, and a stop during
// rendering returns promptly and leaves no thread behind.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/ZROnvif.h"
#include "sdk/dispatch/client_callback.h"
#include "tests/support/gated_relay.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/test_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/needs.h"
#include "tests/support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

// The picture size the RTSP simulator sends, and the window: the same size,
// so a window pixel is a picture pixel.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

struct Event {
  ZRHandle handle;
  int code;
  int status;
  std::string text;
};

class Events {
public:
  static void Callback(void* user, ZRHandle h, int code, int status, int, const void* data,
                       int len) {
    auto* self = static_cast<Events*>(user);
    std::string text;
    if (data && len > 0)
      text.assign(static_cast<const char*>(data),
                  strnlen(static_cast<const char*>(data), static_cast<size_t>(len)));
    std::lock_guard<std::mutex> hold(self->lock_);
    self->events_.push_back(Event{h, code, status, text});
    self->changed_.notify_all();
  }
  bool Wait(ZRHandle h, int code, int ms, Event* out = nullptr) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] {
      for (const Event& e : events_)
        if (e.handle == h && e.code == code) {
          if (out) *out = e;
          return true;
        }
      return false;
    });
  }
  bool Seen(ZRHandle h, int code) { return Wait(h, code, 0); }

private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

struct Rgb {
  int r, g, b;
};

// A mapped window of our own on $DISPLAY, read back with XGetImage.
class Window {
public:
  Window() {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, kWidth, kHeight, 0, 0, 0);
    XMapWindow(dpy_, win_);
    XSync(dpy_, False);
  }
  ~Window() {
    if (!dpy_) return;
    if (win_) XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  bool ok() const { return dpy_ && win_; }
  intptr_t id() const { return static_cast<intptr_t>(win_); }

  // The whole window as its attributes give it; width/height are the image's.
  struct Shot {
    int width = 0, height = 0;          // of the image read back
    int win_width = 0, win_height = 0;  // of the window
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  };
  Shot Read() const {
    Shot shot;
    XSync(dpy_, False);
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(dpy_, win_, &attrs)) return shot;
    shot.win_width = attrs.width;
    shot.win_height = attrs.height;
    XImage* img = XGetImage(dpy_, win_, 0, 0, static_cast<unsigned>(attrs.width),
                            static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (!img) return shot;
    shot.width = img->width;
    shot.height = img->height;
    shot.pixels.reserve(static_cast<size_t>(img->width) * img->height);
    for (int y = 0; y < img->height; ++y)
      for (int x = 0; x < img->width; ++x) {
        const unsigned long p = XGetPixel(img, x, y);
        shot.pixels.push_back(Rgb{static_cast<int>((p >> 16) & 0xFF),
                                  static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)});
      }
    XDestroyImage(img);
    return shot;
  }

private:
  Display* dpy_ = nullptr;
  ::Window win_ = 0;
};

bool Near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

// The colour bars of the test picture's upper part (studio-range levels 16
// and 235, shown at full range), found anywhere in the window's top half (the
// bars move sideways).
int BarColoursShown(const Window::Shot& shot) {
  const Rgb bars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                      {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
  int found = 0;
  for (const Rgb& bar : bars) {
    bool seen = false;
    for (int y = kHeight / 8; y < kHeight / 2 && !seen; y += 4)
      for (int x = 0; x < shot.width && !seen; ++x) seen = Near(shot.at(x, y), bar, 40);
    found += seen;
  }
  return found;
}

// The on-screen text darkens its box and draws white glyphs; the bars under
// it have no near-black pixel.
struct BoxLook {
  double dark = 0;  // fraction of pixels with every channel below 100
  int white = 0;    // pixels with every channel above 180
  int brightest = 0;
  std::string Show() const {
    return "dark " + std::to_string(dark) + ", white " + std::to_string(white) + ", brightest " +
           std::to_string(brightest);
  }
};
BoxLook LookAt(const Window::Shot& shot, int x0, int y0, int x1, int y1) {
  BoxLook look;
  int n = 0, dark = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x, ++n) {
      const Rgb p = shot.at(x, y);
      dark += p.r < 100 && p.g < 100 && p.b < 100;
      look.white += p.r > 180 && p.g > 180 && p.b > 180;
      look.brightest = std::max(look.brightest, std::min(p.r, std::min(p.g, p.b)));
    }
  look.dark = n ? static_cast<double>(dark) / n : 0;
  return look;
}
bool ShowsText(const BoxLook& look) { return look.dark > 0.3 && look.white > 10; }
bool ShowsNoText(const BoxLook& look) { return look.dark < 0.1; }

// Near the top-left corner (mode 1 at 10,10) and the top-right (mode 2).
BoxLook TopLeftBox(const Window::Shot& s) { return LookAt(s, 14, 14, 60, 26); }
BoxLook TopRightBox(const Window::Shot& s) { return LookAt(s, kWidth - 60, 14, kWidth - 14, 26); }

// Reads the window until done(shot) or ms passed; the last shot either way.
Window::Shot ReadUntil(const Window& window, int ms,
                       const std::function<bool(const Window::Shot&)>& done) {
  Window::Shot shot;
  zrtest::WaitUntil(
      [&] {
        shot = window.Read();
        return done(shot);
      },
      ms);
  return shot;
}

// Decodes a JPEG file; false when libjpeg refuses it.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};
bool DecodeJpeg(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  jpeg_decompress_struct info{};
  JpegError err{};
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, f);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  *width = static_cast<int>(info.output_width);
  *height = static_cast<int>(info.output_height);
  rgb->assign(static_cast<size_t>(*width) * *height * 3, 0);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = rgb->data() + static_cast<size_t>(info.output_scanline) * *width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(f);
  return true;
}

class SampleScreen : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    if (!zrtest::HaveSimRtsp()) return;
    server_ = new zrtest::SimRtsp(
        {"--test-size", std::to_string(kWidth) + "x" + std::to_string(kHeight), "--no-audio"});
  }
  static void TearDownTestSuite() {
    delete server_;  // stops the server
    server_ = nullptr;
  }

  void SetUp() override {
    ZR_SKIP_MISSING_IF(!std::getenv("DISPLAY")) << "no X display ($DISPLAY unset)";
    ZR_SKIP_MISSING_IF(!zrtest::HaveSimRtsp())
        << "needs /usr/bin/python3 with gi (GstRtspServer)";
    window_ = std::make_unique<Window>();
    ZR_SKIP_MISSING_IF(!window_->ok()) << "the display " << std::getenv("DISPLAY")
                                     << " cannot be opened";
    ASSERT_NE(server_, nullptr);
    ASSERT_GT(server_->port(), 0) << "the RTSP simulator did not start";
    ZRCliInit();
    inited_ = true;
    ZRCliSetCallback(&Events::Callback, &events_);
    temp_ = std::make_unique<zrtest::TempDir>("zr_sample_screen");
    ASSERT_TRUE(temp_->ok());
    dir_ = temp_->path();
  }
  void TearDown() override {
    if (play_) ZRCliStopPlay(play_);
    if (inited_) {
      ZRCliSetCallback(nullptr, nullptr);
      ZRCliUnInit();
    }
    temp_.reset();
  }

  // Starts the play into the window (first OSD call before any renderer can
  // exist, when osd_before is set) and waits for the connection.
  void Start(int* osd_before = nullptr) {
    // For the early OSD call the camera is reached through a relay held until
    // that call is made: no picture can come before it.
    std::string url = server_->url("/h264");
    if (osd_before) {
      relay_ = std::make_unique<zrtest::GatedRelay>(server_->port());
      ASSERT_TRUE(relay_->ok());
      url = "rtsp://127.0.0.1:" + std::to_string(relay_->port()) + "/h264";
    }
    play_ = ZRCliStartPlayUrl(url.c_str(), "", "", "", window_->id());
    ASSERT_NE(play_, 0);
    if (osd_before) {
      *osd_before = ZRCliPlayerSetOsd(play_, "before", 1, 10, 10);
      relay_->Open();
    }
    Event e{};
    ASSERT_TRUE(events_.Wait(play_, CB_RES_STARTPLAY, 15000, &e)) << "no 0x30000";
    ASSERT_EQ(e.status, 0);
  }
  // Waits for 0x12010 and for the video on screen.
  Window::Shot WaitForVideo() {
    EXPECT_TRUE(events_.Wait(play_, ZR_EV_RENDER_OPENED, 10000)) << "no 0x12010";
    EXPECT_FALSE(events_.Seen(play_, ZR_EV_RENDER_OPEN_FAILED)) << "renderer failed (0x12005)";
    return ReadUntil(*window_, 3000, [](const Window::Shot& s) { return BarColoursShown(s) >= 5; });
  }

  static zrtest::SimRtsp* server_;
  std::unique_ptr<Window> window_;
  Events events_;
  ZRHandle play_ = 0;
  std::unique_ptr<zrtest::GatedRelay> relay_;  // outlives the play stopped in TearDown
  bool inited_ = false;
  std::unique_ptr<zrtest::TempDir> temp_;
  std::string dir_;
};

zrtest::SimRtsp* SampleScreen::server_ = nullptr;

TEST_F(SampleScreen, FirstPictureOpensTheRendererAndTheVideoFillsTheWindow) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const Window::Shot shot = WaitForVideo();
  ASSERT_EQ(shot.width, kWidth);
  ASSERT_EQ(shot.height, kHeight);
  EXPECT_EQ(shot.win_width, kWidth);
  EXPECT_EQ(shot.win_height, kHeight);
  bool one_colour = true;
  for (const Rgb& p : shot.pixels) one_colour &= Near(p, shot.pixels[0], 0);
  EXPECT_FALSE(one_colour) << "the window is all one colour";
  EXPECT_GE(BarColoursShown(shot), 5) << "the colour bars are not in the window";
  // Picture to the right edge: the bars reach the last column (in the bars'
  // part no colour is near black).
  int dark_edge = 0;
  for (int y = kHeight / 8; y < kHeight / 2; ++y) {
    const Rgb p = shot.at(kWidth - 1, y);
    dark_edge += p.r + p.g + p.b < 60;
  }
  EXPECT_LT(dark_edge, kHeight / 8) << "the right edge stays black";

  // 0x12010 comes once, after 0x30000, and 0x12005 never: the play's last
  // event is 0x12100, so once it came nothing of the play is left to come.
  const ZRHandle stopped = play_;
  ZRCliStopPlay(play_);
  play_ = 0;
  ASSERT_TRUE(events_.Wait(stopped, ZR_EV_PLAY_STOPPING, 3000)) << "no 0x12100";
  EXPECT_FALSE(events_.Seen(stopped, ZR_EV_RENDER_OPEN_FAILED));
}

TEST_F(SampleScreen, OsdBeforeTheRendererIsRefusedAndAfterItShowsWhereItWasPlaced) {
  int before = 0;
  ASSERT_NO_FATAL_FAILURE(Start(&before));
  EXPECT_EQ(before, -1) << "no renderer exists before the first picture";
  Window::Shot shot = WaitForVideo();
  ASSERT_EQ(shot.width, kWidth);
  // The refused text is not shown: the bare picture in the box.
  BoxLook bare = TopLeftBox(shot);
  EXPECT_TRUE(ShowsNoText(bare)) << bare.Show();

  ASSERT_EQ(ZRCliPlayerSetOsd(play_, "OSD TEST 1234567", 1, 10, 10), 0);
  shot = ReadUntil(*window_, 2000,
                   [](const Window::Shot& s) { return ShowsText(TopLeftBox(s)); });
  BoxLook text = TopLeftBox(shot);
  EXPECT_TRUE(ShowsText(text)) << text.Show();
  EXPECT_TRUE(ShowsNoText(TopRightBox(shot))) << "text outside its box";

  // Moved to the top-right corner while rendering: there and only there.
  ASSERT_EQ(ZRCliPlayerSetOsd(play_, "OSD TEST 1234567", 2, 10, 10), 0);
  shot = ReadUntil(*window_, 2000, [](const Window::Shot& s) {
    return ShowsText(TopRightBox(s)) && ShowsNoText(TopLeftBox(s));
  });
  text = TopRightBox(shot);
  EXPECT_TRUE(ShowsText(text)) << text.Show();
  bare = TopLeftBox(shot);
  EXPECT_TRUE(ShowsNoText(bare)) << bare.Show();
}

TEST_F(SampleScreen, SnapshotAfterThePictureWritesADecodableJpeg) {
  ASSERT_NO_FATAL_FAILURE(Start());
  WaitForVideo();
  const std::string path = dir_ + "/shot.jpg";
  ASSERT_EQ(ZRCliCapturePic(play_, path.c_str()), 0);
  Event e{};
  ASSERT_TRUE(events_.Wait(play_, ZR_EV_SNAPSHOT_WRITTEN, 5000, &e)) << "no 0x12007";
  EXPECT_EQ(e.text, path);
  EXPECT_FALSE(events_.Seen(play_, ZR_EV_SNAPSHOT_FAILED));
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(DecodeJpeg(path, &w, &h, &rgb)) << path << " does not decode";
  EXPECT_EQ(w, kWidth);
  EXPECT_EQ(h, kHeight / 16 * 16);
  // The bars, not a blank picture: yellow, cyan and magenta somewhere (the
  // planes as they are, studio-range levels 16 and 235).
  int kinds = 0;
  for (const Rgb& want : {Rgb{235, 235, 16}, Rgb{16, 235, 235}, Rgb{235, 16, 235}}) {
    bool seen = false;
    for (size_t i = 0; i + 2 < rgb.size() && !seen; i += 3)
      seen = Near(Rgb{rgb[i], rgb[i + 1], rgb[i + 2]}, want, 40);
    kinds += seen;
  }
  EXPECT_EQ(kinds, 3) << "the snapshot does not show the colour bars";
}

TEST_F(SampleScreen, StopDuringRenderingReturnsPromptlyAndLeavesNoThread) {
  // As when another play runs, the event queue outlives this play: its
  // thread is not among those the stop leaves behind.
  CClientCallback* queue = CSingleton<CClientCallback>::GetInstance();
  ASSERT_NE(queue, nullptr);
  const int threads_before = zrtest::ProcessThreadCount();
  ASSERT_NO_FATAL_FAILURE(Start());
  const Window::Shot shot = WaitForVideo();
  ASSERT_GE(BarColoursShown(shot), 5) << "not rendering yet";
  ASSERT_EQ(ZRCliPlayerSetOsd(play_, "stopping", 1, 10, 10), 0);  // text drawn each frame too

  std::atomic<bool> done{false};
  std::thread stopper([&] {
    ZRCliStopPlay(play_);
    done.store(true);
  });
  const bool in_time = zrtest::WaitUntil([&] { return done.load(); }, 3000);
  stopper.join();  // a hang fails by the test's time-out, not by a detached thread
  const ZRHandle stopped = play_;
  play_ = 0;
  EXPECT_TRUE(in_time) << "ZRCliStopPlay took more than 3 s";
  EXPECT_TRUE(events_.Wait(stopped, ZR_EV_PLAY_STOPPING, 3000)) << "no 0x12100";
  EXPECT_EQ(ZRCliPlayerSetOsd(stopped, "x", 1, 0, 0), -1) << "the play is gone";

  zrtest::WaitUntil([&] { return zrtest::ProcessThreadCount() <= threads_before; }, 3000);
  EXPECT_LE(zrtest::ProcessThreadCount(), threads_before) << "threads left after the stop";
  CSingleton<CClientCallback>::ReleaseInstance();
}

}  // namespace
