// The DirectDraw layer on a real X server: surfaces and their layout, blits
// read back from the window, clipping and scaling, the hooks, failures.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/ddraw_test.h"
#include "platform/ddraw/yuv_to_bgrx.h"
#include "tests/support/ffmpeg_frames.h"
#include "tests/support/flat_colour.h"
#include "tests/support/needs.h"

namespace {

namespace t = zrddraw::test;

// An override-redirect window at a known place on the screen, read back with XGetImage.
class Window {
public:
  // Tests the DirectDraw layer on a live X server: surfaces are created, locked and filled with
  // YUV halves, blitted through a primary clipped to a real window, and the window's pixels are
  // read back with XGetImage and compared with expected colours from the test support helpers.
  // DdrawTest builds what each test needs in a fixed order (DirectDraw object, cooperative level
  // on the window, primary, clipper bound to the window, clipper attached to the primary) and
  // releases it in TearDown. The layer's hooks for forced failures, lost surfaces, refused formats
  // or memory, disabled MIT-SHM and call counts are reset at both ends of each test so injected
  // behaviour stays within it. Other tests check the scaled YUV conversion directly, locked
  // surface layout, refusals of malformed requests, reference counts and use from several threads
  // at once.
  Window(int x, int y, int width, int height) : width_(width), height_(height) {
    // Without a display dpy_ stays null and window_ 0, so ok() is false and the destructor does
    // nothing.
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    const int screen = DefaultScreen(dpy_);
    XSetWindowAttributes swa{};
    swa.background_pixel = BlackPixel(dpy_, screen);
    // An override-redirect window is not moved or decorated by a window manager, so it stays at
    // (x, y) on the screen, which the screen rectangles of the tests rely on.
    swa.override_redirect = True;
    window_ = XCreateWindow(dpy_, RootWindow(dpy_, screen), x, y, width, height, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &swa);
    XMapRaised(dpy_, window_);
    // Waits until the server has handled the create and map requests before anything draws into
    // the window.
    XSync(dpy_, False);
  }
  ~Window() {
    if (!dpy_) return;
    Destroy();
    XCloseDisplay(dpy_);
  }
  // Setting window_ to 0 lets the destructor skip a second XDestroyWindow after a test destroyed
  // the window itself.
  void Destroy() {
    if (window_) XDestroyWindow(dpy_, window_);
    window_ = 0;
    XSync(dpy_, False);
  }
  bool ok() const { return window_ != 0; }
  HWND hwnd() const { return static_cast<HWND>(window_); }
  void Clear() {
    XClearWindow(dpy_, window_);
    XSync(dpy_, False);
  }
  // 0x00RRGGBB
  uint32_t Pixel(int x, int y) const {
    // Flushes this connection's own requests, such as a preceding Clear, before reading.
    XSync(dpy_, False);
    XImage* img = XGetImage(dpy_, window_, x, y, 1, 1, AllPlanes, ZPixmap);
    // A value no 24-bit pixel has, so any colour comparison with a failed read fails.
    if (!img) return 0xFFFFFFFFu;
    const auto v = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFFu;
    XDestroyImage(img);
    return v;
  }

private:
  Display* dpy_ = nullptr;
  ::Window window_ = 0;
  int width_, height_;
};

struct Yuv {
  uint8_t y, u, v;
};
constexpr Yuv kRed{81, 90, 240};    // BT.601 studio range: 254, 0, 0
constexpr Yuv kGreen{145, 54, 34};  // about 0, 255, 0
constexpr Yuv kBlueish{41, 240, 110};

// One connection held for the whole run: an Xvfb without -noreset resets
// (and refuses connections for a moment) each time its last client leaves.
bool DisplayReachable() {
  // Opened on the first call and kept for the process; an unset or empty $DISPLAY gives null
  // without trying to connect.
  static Display* held = [] {
    const char* name = std::getenv("DISPLAY");
    return name && *name ? XOpenDisplay(nullptr) : nullptr;
  }();
  return held != nullptr;
}

// A request for an off-screen surface in an 8-bit YUV FourCC format of the given size and caps.
DDSURFACEDESC OffscreenDesc(int width, int height, DWORD fourcc, DWORD caps) {
  DDSURFACEDESC d{};
  d.dwSize = sizeof d;
  d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  d.dwWidth = static_cast<DWORD>(width);
  d.dwHeight = static_cast<DWORD>(height);
  d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
  d.ddpfPixelFormat.dwFlags = DDPF_FOURCC | DDPF_YUV;
  d.ddpfPixelFormat.dwFourCC = fourcc;
  d.ddpfPixelFormat.dwYUVBitCount = 8;
  d.ddsCaps.dwCaps = caps;
  return d;
}

// Only caps are set: a primary takes its size from the screen, and PrimaryDesc(0) serves as a
// request for no surface kind.
DDSURFACEDESC PrimaryDesc(DWORD caps) {
  DDSURFACEDESC d{};
  d.dwSize = sizeof d;
  d.dwFlags = DDSD_CAPS;
  d.ddsCaps.dwCaps = caps;
  return d;
}

// Fills a locked surface: left half one colour, right half another.
void FillHalves(const DDSURFACEDESC& locked, int width, int height, bool nv12, Yuv left,
                Yuv right) {
  // Assumes the layout the layer's Lock gives: a Y plane of lPitch-byte rows, with the chroma
  // starting right after its height rows.
  auto* base = static_cast<uint8_t*>(locked.lpSurface);
  const int p = locked.lPitch;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) base[r * p + c] = c < width / 2 ? left.y : right.y;
  uint8_t* chroma = base + p * height;
  for (int r = 0; r < height / 2; ++r) {
    for (int c = 0; c < width / 2; ++c) {
      // Chroma column c covers luma columns 2c and 2c+1, so the half split falls at width/4 in
      // chroma.
      const Yuv& s = c < width / 4 ? left : right;
      if (nv12) {
        chroma[r * p + 2 * c] = s.u;
        chroma[r * p + 2 * c + 1] = s.v;
      } else {
        // YV12 chroma rows are half a pitch long; with p = 112 and height 100 the chroma starts at
        // byte 11200 and U at 11200 + 2800.
        chroma[r * (p / 2) + c] = s.v;                      // V plane first
        chroma[p * height / 4 + r * (p / 2) + c] = s.u;     // then U
      }
    }
  }
}

// The 0x00RRGGBB colour a flat area of this YUV colour should show, for comparison with read-back
// pixels.
uint32_t Expect(Yuv c) { return zrtest::FlatYuvColour(c.y, c.u, c.v); }

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", v);
  return text;
}

// A DirectDraw object with a primary clipped to a window, as the renderer sets it up.
class DdrawTest : public ::testing::Test {
protected:
  // Skips without a display; otherwise builds the objects in the order the renderer uses, and any
  // failing step stops the test before it runs.
  void SetUp() override {
    ZR_SKIP_MISSING_IF(!DisplayReachable()) << "no X display ($DISPLAY unset or not reachable)";
    t::ResetHooks();
    window_ = std::make_unique<Window>(kX, kY, kW, kH);
    ASSERT_TRUE(window_->ok());
    ASSERT_EQ(DirectDrawCreate(nullptr, &dd_, nullptr), DD_OK);
    ASSERT_EQ(dd_->SetCooperativeLevel(window_->hwnd(), DDSCL_NORMAL), DD_OK);
    DDSURFACEDESC pd = PrimaryDesc(DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY);
    ASSERT_EQ(dd_->CreateSurface(&pd, &primary_, nullptr), DD_OK);
    ASSERT_EQ(dd_->CreateClipper(0, &clipper_, nullptr), DD_OK);
    ASSERT_EQ(clipper_->SetHWnd(0, window_->hwnd()), DD_OK);
    ASSERT_EQ(primary_->SetClipper(clipper_), DD_OK);
  }
  // Releases in reverse order of creation; each pointer is checked because SetUp can stop part
  // way.
  void TearDown() override {
    if (offscreen_) offscreen_->Release();
    if (clipper_) clipper_->Release();
    if (primary_) primary_->Release();
    if (dd_) dd_->Release();
    t::ResetHooks();
  }

  // An off-screen surface of kW x kH filled with two halves.
  void MakeOffscreen(DWORD fourcc, Yuv left, Yuv right) {
    // The surface is the window's size, so a blit to WindowOnScreen shows it unscaled.
    DDSURFACEDESC d = OffscreenDesc(kW, kH, fourcc, DDSCAPS_OFFSCREENPLAIN);
    ASSERT_EQ(dd_->CreateSurface(&d, &offscreen_, nullptr), DD_OK);
    DDSURFACEDESC locked{};
    locked.dwSize = sizeof locked;
    ASSERT_EQ(offscreen_->Lock(nullptr, &locked, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr), DD_OK);
    FillHalves(locked, kW, kH, fourcc == FOURCC_NV12, left, right);
    ASSERT_EQ(offscreen_->Unlock(nullptr), DD_OK);
  }

  // The window's client rectangle on the screen.
  RECT WindowOnScreen() const { return RECT{kX, kY, kX + kW, kY + kH}; }

  // The window sits at (37, 23) so screen coordinates and client coordinates differ and an ignored
  // offset would show.
  static constexpr int kX = 37, kY = 23, kW = 200, kH = 100;
  std::unique_ptr<Window> window_;
  IDirectDraw* dd_ = nullptr;
  IDirectDrawSurface* primary_ = nullptr;
  IDirectDrawSurface* offscreen_ = nullptr;
  IDirectDrawClipper* clipper_ = nullptr;
};

// The visible part of a stretched region against ffmpeg's conversion of the
// whole picture, from YV12 and NV12 planes with a pitch wider than the
// picture: clipped (odd starts too), from an odd source start, stretched and
// squeezed. An unstretched part is the same area of the whole conversion
// (within 1: libswscale rounds a little differently for other sizes).
TEST(DdrawConversion, VisiblePartMatchesFfmpeg) {
  // Without ffmpeg there is no reference conversion to compare against.
  ZR_SKIP_MISSING_IF(!zrtest::HaveFfmpeg()) << "no /usr/bin/ffmpeg";
  constexpr int kW = 64, kH = 48, kPitch = 80;
  std::vector<uint8_t> frame, expected;
  // frame holds tightly packed YUV 4:2:0 planes and expected the reference RGB of the whole
  // picture.
  ASSERT_TRUE(zrtest::ColourBlocksYuv420p(kW, kH, &frame, &expected));
  // The same picture in surface planes of kPitch bytes a row.
  std::vector<uint8_t> y(kPitch * kH), yv12_u(kPitch / 2 * kH / 2), yv12_v(yv12_u.size()),
      nv12(kPitch * kH / 2);
  // U follows the 64 x 48 Y plane, and V follows U's 32 x 24 samples.
  const uint8_t* fu = frame.data() + kW * kH;
  const uint8_t* fv = fu + kW * kH / 4;
  for (int r = 0; r < kH; ++r) std::copy_n(frame.data() + r * kW, kW, y.data() + r * kPitch);
  for (int r = 0; r < kH / 2; ++r)
    for (int k = 0; k < kW / 2; ++k) {
      // Each chroma sample goes into its YV12 plane and into the interleaved NV12 row, so both
      // layouts describe one picture.
      yv12_u[r * (kPitch / 2) + k] = nv12[r * kPitch + 2 * k] = fu[r * (kW / 2) + k];
      yv12_v[r * (kPitch / 2) + k] = nv12[r * kPitch + 2 * k + 1] = fv[r * (kW / 2) + k];
    }
  const zrddraw::YuvPlanes yv12{y.data(), yv12_u.data(), yv12_v.data(), kPitch, kPitch / 2, false};
  const zrddraw::YuvPlanes nv{y.data(), nv12.data(), nullptr, kPitch, kPitch, true};
  // Fields in the order of Stretch below: source x, y, width, height, destination width, height,
  // then the clip rectangle within the destination.
  const zrddraw::ScaleArea whole{0, 0, kW, kH, kW, kH, 0, 0, kW, kH};
  const zrddraw::ScaleArea areas[] = {
      whole,
      {0, 0, kW, kH, kW, kH, 4, 2, 50, 40},            // clipped
      {0, 0, kW, kH, kW, kH, 3, 1, 30, 7},             // clipped, odd start
      {5, 3, 51, 40, 51, 40, 0, 0, 51, 40},            // odd source start
      {0, 0, kW, kH, 3 * kW, 2 * kH, 10, 3, 60, 12},   // stretched
      {2, 2, 60, 44, 30, 22, 0, 0, 30, 22},            // squeezed
      {0, 0, kW, kH, 2 * kW, 2 * kH, 0, 0, 2 * kW, 2 * kH},
  };
  zryuv::YuvToRgb32 converter;
  for (const zrddraw::YuvPlanes* planes : {&yv12, &nv}) {
    const char* what = planes->nv12 ? "NV12" : "YV12";
    std::vector<uint32_t> all(kW * kH);
    // The unscaled conversion of the whole picture, the reference for every unscaled area below.
    ASSERT_TRUE(zrddraw::ConvertScaled(converter, *planes, whole, all.data(), kW));
    for (const auto& a : areas) {
      std::vector<uint32_t> out(static_cast<size_t>(a.clip_w) * a.clip_h);
      ASSERT_TRUE(zrddraw::ConvertScaled(converter, *planes, a, out.data(), a.clip_w));
      const zrtest::Stretch s{a.src_x,  a.src_y,  a.src_w,  a.src_h,  a.dest_w,
                              a.dest_h, a.clip_x, a.clip_y, a.clip_w, a.clip_h};
      std::string report;
      // Compares against the stretched reference with a tolerance of 3 and writes the differing
      // blocks into report.
      EXPECT_EQ(zrtest::StretchedBlockMismatches(out, expected, kW, kH, s, 3, &report), 0)
          << what << " dest " << a.dest_w << "x" << a.dest_h << " clip at " << a.clip_x << ","
          << a.clip_y << ": " << report;
      // Unscaled, clip and source offsets add: the odd source start compares out(0, 0) with all at
      // (5, 3), and the first clip with all at (4, 2).
      const int x0 = a.src_x + a.clip_x, y0 = a.src_y + a.clip_y;
      if (a.src_w != a.dest_w || a.src_h != a.dest_h) continue;
      for (int r = 0; r < a.clip_h; ++r)
        for (int c = 0; c < a.clip_w; ++c)
          ASSERT_TRUE(zrtest::ColourNear(out[r * a.clip_w + c], all[(y0 + r) * kW + x0 + c], 1))
              << what << " clip at " << a.clip_x << "," << a.clip_y << " (" << c << "," << r << ")";
    }
  }
  // Nothing to show, or nothing to show it from: no conversion.
  std::vector<uint32_t> out(16, 7);
  // Zero source width, zero destination width and zero clip width in turn: each is refused, and
  // the output's 7s stay untouched.
  for (const zrddraw::ScaleArea& a : {zrddraw::ScaleArea{0, 0, 0, 4, 4, 4, 0, 0, 4, 4},
                                      zrddraw::ScaleArea{0, 0, 4, 4, 0, 4, 0, 0, 4, 4},
                                      zrddraw::ScaleArea{0, 0, 4, 4, 4, 4, 0, 0, 0, 4}})
    EXPECT_FALSE(zrddraw::ConvertScaled(converter, yv12, a, out.data(), 4));
  EXPECT_EQ(out, std::vector<uint32_t>(16, 7));
}

TEST_F(DdrawTest, LockGivesRoundedPitchAndZeroedPlanes) {
  struct Case {
    int width, height;
    DWORD fourcc;
    int pitch;
  } cases[] = {{100, 100, FOURCC_YV12, 112}, {17, 3, FOURCC_NV12, 32}, {704, 577, FOURCC_YV12, 704}};
  for (const Case& c : cases) {
    DDSURFACEDESC d = OffscreenDesc(c.width, c.height, c.fourcc, DDSCAPS_OFFSCREENPLAIN);
    IDirectDrawSurface* s = nullptr;
    ASSERT_EQ(dd_->CreateSurface(&d, &s, nullptr), DD_OK);
    DDSURFACEDESC locked{};
    locked.dwSize = sizeof locked;
    ASSERT_EQ(s->Lock(nullptr, &locked, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr), DD_OK);
    EXPECT_EQ(locked.lPitch, c.pitch);
    EXPECT_EQ(locked.ddpfPixelFormat.dwFourCC, c.fourcc);
    // The renderer zero-fills pitch x height x 1.5 bytes, rounded up for odd heights.
    const size_t fill = (static_cast<size_t>(c.pitch) * c.height * 3 + 1) / 2;
    auto* bytes = static_cast<uint8_t*>(locked.lpSurface);
    std::vector<uint8_t> zeros(fill, 0);
    EXPECT_EQ(std::memcmp(bytes, zeros.data(), fill), 0);
    std::memset(bytes, 0xAB, fill);  // all of it is the surface's (ASan checks)
    // A second lock of a locked surface is refused, and only the first Unlock succeeds.
    EXPECT_EQ(s->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
    EXPECT_EQ(s->Unlock(nullptr), DD_OK);
    EXPECT_EQ(s->Unlock(nullptr), DDERR_NOTLOCKED);
    s->Release();
  }
}

// Both surface kinds, through MIT-SHM and through XPutImage, draw the same pixels.
struct BlitCase {
  const char* name;
  DWORD fourcc;
  bool no_shm;
};

class DdrawBlitTest : public DdrawTest, public ::testing::WithParamInterface<BlitCase> {};

TEST_P(DdrawBlitTest, HalvesShowInTheirColours) {
  const BlitCase& c = GetParam();
  // Forces XPutImage instead of MIT-SHM when no_shm is set.
  t::DisableShm(c.no_shm);
  MakeOffscreen(c.fourcc, kRed, kBlueish);
  RECT dest = WindowOnScreen();
  ASSERT_EQ(primary_->Blt(&dest, offscreen_, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  // One blit of the whole surface sends one image to the server.
  EXPECT_EQ(t::ImagesPut(), 1u);
  if (c.no_shm) {
    EXPECT_EQ(t::ImagesPutShm(), 0u);
  }
  // Columns 3 pixels either side of the split keep clear of the chroma boundary, sampled near the
  // top, in the middle and near the bottom.
  for (int y : {1, kH / 2, kH - 2}) {
    EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(5, y), Expect(kRed))) << y;
    EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(kW / 2 - 3, y), Expect(kRed))) << y;
    EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(kW / 2 + 3, y), Expect(kBlueish))) << y;
    EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(kW - 1, y), Expect(kBlueish))) << y;
  }
  EXPECT_TRUE(zrtest::ColourNear(Expect(kRed), 0xFE0000, 3));  // ffmpeg's: 254, 0, 0
}

INSTANTIATE_TEST_SUITE_P(Kinds, DdrawBlitTest,
                         ::testing::Values(BlitCase{"YV12_shm", FOURCC_YV12, false},
                                           BlitCase{"YV12_put", FOURCC_YV12, true},
                                           BlitCase{"NV12_shm", FOURCC_NV12, false},
                                           BlitCase{"NV12_put", FOURCC_NV12, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DdrawTest, ScreenRectangleIsScaledAndClippedToTheWindow) {
  MakeOffscreen(FOURCC_YV12, kRed, kGreen);
  // Half the picture's width hangs off the window's left edge and it is
  // squeezed to half the window's height: only its right half shows, top half.
  RECT dest{kX - kW / 2, kY, kX + kW / 2, kY + kH / 2};
  ASSERT_EQ(primary_->Blt(&dest, offscreen_, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(2, 2), Expect(kGreen)));
  EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(kW / 2 - 2, kH / 2 - 2), Expect(kGreen)));
  // Outside the destination the window keeps its black background.
  EXPECT_EQ(Hex(window_->Pixel(kW / 2 + 2, 2)), "000000");  // right of the destination
  EXPECT_EQ(Hex(window_->Pixel(2, kH / 2 + 2)), "000000");  // below it

  // A source rectangle: the left quarter stretched over the whole window.
  window_->Clear();
  // The left quarter lies wholly in the red half, so the whole window turns red, checked at its
  // far corner.
  RECT src{0, 0, kW / 4, kH};
  dest = WindowOnScreen();
  ASSERT_EQ(primary_->Blt(&dest, offscreen_, &src, DDBLT_WAIT, nullptr), DD_OK);
  EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(kW - 2, kH - 2), Expect(kRed)));

  // Entirely outside the window: nothing to draw, not an error.
  RECT away{kX + kW + 10, kY, kX + kW + 50, kY + 40};
  // A destination wholly outside the window draws no image, which ImagesPut not moving shows.
  const unsigned before = t::ImagesPut();
  EXPECT_EQ(primary_->Blt(&away, offscreen_, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  EXPECT_EQ(t::ImagesPut(), before);
}

TEST_F(DdrawTest, HooksRefuseFormatsAndMemory) {
  // With YV12 refused only that format fails; NV12 of the same size is still made.
  t::RefuseYV12(true);
  DDSURFACEDESC yv12 = OffscreenDesc(64, 48, FOURCC_YV12, DDSCAPS_OFFSCREENPLAIN);
  DDSURFACEDESC nv12 = OffscreenDesc(64, 48, FOURCC_NV12, DDSCAPS_OFFSCREENPLAIN);
  IDirectDrawSurface* s = nullptr;
  EXPECT_EQ(dd_->CreateSurface(&yv12, &s, nullptr), DDERR_INVALIDPIXELFORMAT);
  ASSERT_EQ(dd_->CreateSurface(&nv12, &s, nullptr), DD_OK);
  s->Release();
  t::RefuseYV12(false);

  // With video memory refused, any request naming it fails, off-screen or primary, while a primary
  // without it is still made.
  t::RefuseVideoMemory(true);
  DDSURFACEDESC video = OffscreenDesc(64, 48, FOURCC_YV12, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY);
  DDSURFACEDESC primary = PrimaryDesc(DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY);
  EXPECT_EQ(dd_->CreateSurface(&video, &s, nullptr), DDERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(dd_->CreateSurface(&primary, &s, nullptr), DDERR_OUTOFVIDEOMEMORY);
  primary.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  ASSERT_EQ(dd_->CreateSurface(&primary, &s, nullptr), DD_OK);
  s->Release();
}

TEST_F(DdrawTest, MalformedRequestsAreRefused) {
  IDirectDrawSurface* s = nullptr;
  struct Case {
    const char* what;
    DDSURFACEDESC desc;
    HRESULT hr;
  } cases[] = {
      {"zero width", OffscreenDesc(0, 48, FOURCC_YV12, DDSCAPS_OFFSCREENPLAIN), DDERR_INVALIDPARAMS},
      {"huge height", OffscreenDesc(64, 100000, FOURCC_YV12, DDSCAPS_OFFSCREENPLAIN), DDERR_INVALIDPARAMS},
      {"RGB format", OffscreenDesc(64, 48, MAKEFOURCC('R', 'G', 'B', 'A'), DDSCAPS_OFFSCREENPLAIN),
       DDERR_INVALIDPIXELFORMAT},
      {"no surface kind", PrimaryDesc(0), DDERR_UNSUPPORTED},
  };
  // Zero width, a huge height, a non-YUV FourCC and no surface kind are each refused with their
  // own code.
  for (Case& c : cases) EXPECT_EQ(dd_->CreateSurface(&c.desc, &s, nullptr), c.hr) << c.what;
  DDSURFACEDESC wrong_size = PrimaryDesc(DDSCAPS_PRIMARYSURFACE);
  // A descriptor whose dwSize is not the structure's size is refused.
  wrong_size.dwSize = 12;
  EXPECT_EQ(dd_->CreateSurface(&wrong_size, &s, nullptr), DDERR_INVALIDPARAMS);

  MakeOffscreen(FOURCC_YV12, kRed, kGreen);
  RECT dest = WindowOnScreen();
  // A source rectangle one column wider than the surface is refused, as is a blit without a
  // source.
  RECT outside{0, 0, kW + 1, kH};
  EXPECT_EQ(primary_->Blt(&dest, offscreen_, &outside, DDBLT_WAIT, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(primary_->Blt(&dest, nullptr, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDPARAMS);
  DDSURFACEDESC locked{};
  locked.dwSize = sizeof locked;
  // The primary cannot be locked; only off-screen surfaces give out their planes.
  EXPECT_EQ(primary_->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DDERR_UNSUPPORTED);
  ASSERT_EQ(offscreen_->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DD_OK);
  // A locked source cannot be blitted until it is unlocked.
  EXPECT_EQ(primary_->Blt(&dest, offscreen_, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACEBUSY);
  offscreen_->Unlock(nullptr);
  ASSERT_EQ(primary_->SetClipper(nullptr), DD_OK);
  // Without a clipper the primary has no window to draw into.
  EXPECT_EQ(primary_->Blt(&dest, offscreen_, nullptr, DDBLT_WAIT, nullptr), DDERR_NOCLIPPERATTACHED);
}

TEST_F(DdrawTest, LostSurfacesStayLostUntilRestored) {
  MakeOffscreen(FOURCC_YV12, kRed, kGreen);
  DDSURFACEDESC locked{};
  locked.dwSize = sizeof locked;
  // A surface lost at its next Lock stays lost for later locks and for blits from it until
  // Restore.
  t::LoseSurfaceAtNext("Lock");
  EXPECT_EQ(offscreen_->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DDERR_SURFACELOST);
  EXPECT_EQ(offscreen_->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DDERR_SURFACELOST);
  RECT dest = WindowOnScreen();
  EXPECT_EQ(primary_->Blt(&dest, offscreen_, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACELOST);
  EXPECT_EQ(offscreen_->Restore(), DD_OK);
  ASSERT_EQ(offscreen_->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DD_OK);
  offscreen_->Unlock(nullptr);

  t::LoseSurfaceAtNext("Blt");
  // A loss injected in Blt marks the primary lost, which IsLost reports until the primary is
  // restored.
  EXPECT_EQ(primary_->Blt(&dest, offscreen_, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACELOST);
  EXPECT_EQ(primary_->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(primary_->Blt(&dest, offscreen_, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACELOST);
  EXPECT_EQ(primary_->Restore(), DD_OK);
  EXPECT_EQ(primary_->Blt(&dest, offscreen_, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  // The red filled in before the first loss still shows, so Restore kept the off-screen surface's
  // planes.
  EXPECT_TRUE(zrtest::ColourNear(window_->Pixel(3, 3), Expect(kRed)));
}

TEST_F(DdrawTest, NamedCallsFailAsToldAndAreCounted) {
  const char* names[] = {"SetCooperativeLevel", "CreateSurface", "CreateClipper", "SetHWnd",
                         "SetClipper",          "Restore"};
  std::vector<unsigned> before;
  for (const char* name : names) before.push_back(t::CallCount(name));
  // Each named call is set to fail once; CallCount counts failed calls as well.
  for (const char* name : names) t::FailNextCall(name, DDERR_GENERIC);
  IDirectDrawSurface* s = nullptr;
  IDirectDrawClipper* c = nullptr;
  DDSURFACEDESC pd = PrimaryDesc(DDSCAPS_PRIMARYSURFACE);
  EXPECT_EQ(dd_->SetCooperativeLevel(window_->hwnd(), DDSCL_NORMAL), DDERR_GENERIC);
  EXPECT_EQ(dd_->CreateSurface(&pd, &s, nullptr), DDERR_GENERIC);
  EXPECT_EQ(dd_->CreateClipper(0, &c, nullptr), DDERR_GENERIC);
  EXPECT_EQ(clipper_->SetHWnd(0, window_->hwnd()), DDERR_GENERIC);
  EXPECT_EQ(primary_->SetClipper(clipper_), DDERR_GENERIC);
  EXPECT_EQ(primary_->Restore(), DDERR_GENERIC);
  for (size_t i = 0; i < std::size(names); ++i)
    EXPECT_EQ(t::CallCount(names[i]), before[i] + 1) << names[i];
  // Each call fails once: the same calls succeed now.
  EXPECT_EQ(dd_->CreateSurface(&pd, &s, nullptr), DD_OK);
  s->Release();

  MakeOffscreen(FOURCC_NV12, kGreen, kRed);
  // Blt fails three times and Lock twice; the injected failures come back even with DDBLT_WAIT,
  // and the call after the last succeeds.
  t::FailNextCall("Blt", DDERR_WASSTILLDRAWING, 3);
  t::FailNextCall("Lock", DDERR_WASSTILLDRAWING, 2);
  RECT dest = WindowOnScreen();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(primary_->Blt(&dest, offscreen_, nullptr, DDBLT_WAIT, nullptr), DDERR_WASSTILLDRAWING);
  EXPECT_EQ(primary_->Blt(&dest, offscreen_, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  DDSURFACEDESC locked{};
  locked.dwSize = sizeof locked;
  // Lock without DDLOCK_WAIT returns the still-drawing code to the caller.
  EXPECT_EQ(offscreen_->Lock(nullptr, &locked, 0, nullptr), DDERR_WASSTILLDRAWING);
  EXPECT_EQ(offscreen_->Lock(nullptr, &locked, 0, nullptr), DDERR_WASSTILLDRAWING);
  EXPECT_EQ(offscreen_->Lock(nullptr, &locked, 0, nullptr), DD_OK);
  offscreen_->Unlock(nullptr);

  t::FailNextCall("DirectDrawCreate");
  IDirectDraw* other = nullptr;
  EXPECT_EQ(DirectDrawCreate(nullptr, &other, nullptr), DDERR_GENERIC);
  // A failed create leaves the out pointer null.
  EXPECT_EQ(other, nullptr);
}

TEST_F(DdrawTest, GoneWindowFailsTheBlitOnly) {
  MakeOffscreen(FOURCC_YV12, kRed, kGreen);
  RECT dest = WindowOnScreen();
  const HWND gone = window_->hwnd();
  window_->Destroy();
  // With the window gone only the blit fails; the objects themselves stay valid.
  EXPECT_EQ(primary_->Blt(&dest, offscreen_, nullptr, DDBLT_WAIT, nullptr), DDERR_GENERIC);
  // A destroyed window and a null handle are both refused as a cooperative level's window.
  EXPECT_EQ(dd_->SetCooperativeLevel(gone, DDSCL_NORMAL), DDERR_INVALIDPARAMS);
  EXPECT_EQ(dd_->SetCooperativeLevel(0, DDSCL_NORMAL), DDERR_INVALIDPARAMS);
  POINT p{1, 1};
  EXPECT_FALSE(ClientToScreen(gone, &p));
}

TEST_F(DdrawTest, ClientToScreenAddsTheWindowsPlace) {
  POINT p{5, 6};
  ASSERT_TRUE(ClientToScreen(window_->hwnd(), &p));
  // The window sits at (37, 23), so client (5, 6) becomes screen (42, 29).
  EXPECT_EQ(p.x, kX + 5);
  EXPECT_EQ(p.y, kY + 6);
  // A null window is refused.
  EXPECT_FALSE(ClientToScreen(0, &p));
}

TEST(DdrawObjects, ReleasedInAnyOrder) {
  ZR_SKIP_MISSING_IF(!DisplayReachable()) << "no X display";
  t::ResetHooks();
  IDirectDraw* dd = nullptr;
  ASSERT_EQ(DirectDrawCreate(nullptr, &dd, nullptr), DD_OK);
  IDirectDrawSurface* primary = nullptr;
  IDirectDrawClipper* clipper = nullptr;
  DDSURFACEDESC pd = PrimaryDesc(DDSCAPS_PRIMARYSURFACE);
  ASSERT_EQ(dd->CreateSurface(&pd, &primary, nullptr), DD_OK);
  ASSERT_EQ(dd->CreateClipper(0, &clipper, nullptr), DD_OK);
  ASSERT_EQ(primary->SetClipper(clipper), DD_OK);
  // Attaching the clipper gave the primary a reference, so the test's release leaves 1.
  EXPECT_EQ(clipper->Release(), 1u);  // the primary still holds it
  EXPECT_EQ(dd->Release(), 0u);       // the surface keeps the connection
  EXPECT_EQ(primary->Release(), 0u);
  // The count since ResetHooks includes only the primary.
  EXPECT_EQ(t::SurfacesCreated(), 1u);
}

// Objects made, drawn with and released on several threads at once: each has
// its connection, and the MIT-SHM calls of one never meet another's close.
TEST(DdrawObjects, MadeAndReleasedOnSeveralThreadsAtOnce) {
  ZR_SKIP_MISSING_IF(!DisplayReachable()) << "no X display";
  t::ResetHooks();
  Window window(0, 0, 64, 32);
  ASSERT_TRUE(window.ok());
  std::atomic<int> failures{0};
  // Each pass makes a full set of objects, blits once and releases in reverse order; 25 rounds of
  // 4 threads with 3 passes each give 300 sets.
  auto work = [&] {
    for (int k = 0; k < 3; ++k) {
      IDirectDraw* dd = nullptr;
      if (DirectDrawCreate(nullptr, &dd, nullptr) != DD_OK) {
        // A failed create leaves no objects to release, so the pass ends there.
        ++failures;
        continue;
      }
      IDirectDrawSurface* primary = nullptr;
      IDirectDrawSurface* offscreen = nullptr;
      IDirectDrawClipper* clipper = nullptr;
      DDSURFACEDESC pd = PrimaryDesc(DDSCAPS_PRIMARYSURFACE);
      DDSURFACEDESC od = OffscreenDesc(64, 32, FOURCC_YV12, DDSCAPS_OFFSCREENPLAIN);
      RECT dest{0, 0, 64, 32};
      const bool ok = dd->SetCooperativeLevel(window.hwnd(), DDSCL_NORMAL) == DD_OK &&
                      dd->CreateSurface(&pd, &primary, nullptr) == DD_OK &&
                      dd->CreateSurface(&od, &offscreen, nullptr) == DD_OK &&
                      dd->CreateClipper(0, &clipper, nullptr) == DD_OK &&
                      clipper->SetHWnd(0, window.hwnd()) == DD_OK &&
                      primary->SetClipper(clipper) == DD_OK &&
                      primary->Blt(&dest, offscreen, nullptr, DDBLT_WAIT, nullptr) == DD_OK;
      // The && chain stops at the first failing step, and the pointers still null are skipped in
      // the releases below.
      failures += !ok;
      if (clipper) clipper->Release();
      if (offscreen) offscreen->Release();
      if (primary) primary->Release();
      dd->Release();
    }
  };
  for (int round = 0; round < 25; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(work);
    for (std::thread& th : threads) th.join();
  }
  // Any failed create or step on any thread counts, so a single failure fails the test.
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
