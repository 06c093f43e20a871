/*
 * Shared helpers for the Direct3D render tests: a debug object that keeps error messages, a YUV
 * 4:2:0 colour-bar picture built from the same RGB table it later answers colour queries from, and
 * helpers to split, compare and print window pixels. A test builds a BarsPicture, passes get() to
 * the renderer, reads the window back and gives the pixels with the picture to ExpectBars, which
 * samples bar centres and the strip against ColorAt. ZR_REQUIRE_DISPLAY skips a test when $DISPLAY
 * is unset or its display cannot be reached.
 */
#pragma once
// Shared pieces of the Direct3D render tests: a capturing render debug object,
// a colour-bar YUV 4:2:0 picture with its expected colours, pixel comparison.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "media/d3d/rgb_to_yuv.h"
#include "media/render/render_picture.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/d3d9/test_window.h"
#include "sdk/runtime/debug.h"
#include "tests/support/needs.h"

// The do/while(0) wrapper lets the macro stand as one statement, even after an unbraced if.
#define ZR_REQUIRE_DISPLAY()                                                      \
  do {                                                                            \
    ZR_SKIP_MISSING_IF(!std::getenv("DISPLAY") || !zrd3d::test::HaveDisplay())   \
        << "no X display ($DISPLAY unset or not reachable)";                      \
  } while (0)

namespace d3dtest {

// Keeps only Error messages, formatted into a 1024-byte buffer so longer text is cut short;
// warnings and information are dropped. Every access to the list takes the mutex, so Error may
// come from another thread while a test reads.
class CaptureDebug : public IDebug {
public:
  void Error(const char* format, ...) override {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(lock_);
    messages_.push_back(text);
  }
  void Warning(const char*, ...) override {}
  void Information(const char*, ...) override {}
  void LastError(DWORD, const char*) override {}
  void SetConsole(bool) override {}

  void Clear() {
    std::lock_guard<std::mutex> lock(lock_);
    messages_.clear();
  }
  // Returns a copy taken under the lock, so the caller can read it while more messages arrive.
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(lock_);
    return messages_;
  }
  // Counts messages equal to the whole text, not ones that merely contain it.
  size_t Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(lock_);
    size_t n = 0;
    for (const auto& m : messages_) n += m == text;
    return n;
  }

private:
  std::mutex lock_;
  std::vector<std::string> messages_;
};

// The test's debug object, installed as the render debug object for the process.
inline CaptureDebug& Debug() {
  // The function-local static is made once even with concurrent first calls, and is never deleted,
  // so the object stays valid for the process and SetRenderDebug runs exactly once.
  static CaptureDebug* debug = [] {
    auto* d = new CaptureDebug;
    SetRenderDebug(d);
    return d;
  }();
  return *debug;
}

struct Rgb {
  int r, g, b;
};

// Eight vertical bars over the top three quarters, a grey strip below: the
// strip tells upright from upside down.
inline const Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                             {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
// Mid grey for the strip under the bars, which tells an upright picture from an upside-down one.
inline const Rgb kStrip = {128, 128, 128};

// Owns Y, U and V planes of a 4:2:0 picture whose rows are line_ bytes long, built from ColorAt so
// the expected colour of any pixel is known; the RenderPicture from get() points into those planes
// and is valid only while the object lives.
class BarsPicture {
public:
  // line_size >= width; padding columns get a colour that must never show.
  BarsPicture(int width, int height, int line_size = 0)
      : width_(width), height_(height), line_(line_size ? line_size : width) {
    // Filled with the padding colour first, so columns past width keep Y 255 and chroma 0.
    y_.assign(static_cast<size_t>(line_) * height, 255);
    // Chroma planes are line_/2 wide with (height + 1)/2 rows: 176 x 120 for a 320 x 240 picture
    // with a line size of 352.
    u_.assign(static_cast<size_t>(line_ / 2) * ((height + 1) / 2), 0);
    v_.assign(u_.size(), 0);
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < width; ++c) {
        const YuvColor yuv = Expected(c, r);
        y_[static_cast<size_t>(r) * line_ + c] = yuv.y;
        // Each 2x2 block takes the chroma of its top-left pixel; bar edges at multiples of width/8
        // (40 for 320) and the even strip top keep every block one colour.
        if (r % 2 == 0 && c % 2 == 0) {
          const size_t k = static_cast<size_t>(r / 2) * (line_ / 2) + c / 2;
          u_[k] = yuv.u;
          v_[k] = yuv.v;
        }
      }
    }
    picture_ = RenderPicture{y_.data(), y_.data(), u_.data(), v_.data(), width, height, line_, 0};
  }
  const RenderPicture* get() const { return &picture_; }
  // Three quarters of the height rounded down to an even row: 240 gives 180, 250 gives 187 and
  // then 186.
  int StripTop() const { return height_ * 3 / 4 / 2 * 2; }
  Rgb ColorAt(int x, int y) const {
    if (y >= StripTop()) return kStrip;
    // x * 8 / width_ maps x in [0, width_) to bar 0..7.
    return kBars[x * 8 / width_];
  }

private:
  YuvColor Expected(int x, int y) const {
    const Rgb c = ColorAt(x, y);
    return RgbToYuv(c.r, c.g, c.b);
  }
  int width_, height_, line_;
  std::vector<uint8_t> y_, u_, v_;
  RenderPicture picture_;
};

// Splits 0x00RRGGBB into channels; the top byte is ignored.
inline Rgb Split(uint32_t pixel) {
  return Rgb{static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
             static_cast<int>(pixel & 0xFF)};
}

// True when each channel differs by at most tolerance, inclusive.
inline bool Near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

inline std::string Show(const Rgb& c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Every bar's and the strip's centre in the read-back window pixels.
inline void ExpectBars(const std::vector<uint32_t>& pixels, int width, int height,
                       const BarsPicture& bars, int tolerance = 6) {
  // On a size mismatch the ASSERT returns from this function before any pixel is indexed.
  ASSERT_EQ(pixels.size(), static_cast<size_t>(width) * height);
  for (int i = 0; i < 8; ++i) {
    const int x = width * i / 8 + width / 16;
    // Near the top, a third down and three rows above the strip: for a height of 240, rows 2, 80
    // and 177.
    for (int y : {2, height / 3, bars.StripTop() - 3}) {
      const Rgb got = Split(pixels[static_cast<size_t>(y) * width + x]);
      EXPECT_TRUE(Near(got, bars.ColorAt(x, y), tolerance))
          << "bar " << i << " at (" << x << "," << y << "): " << Show(got) << " expected "
          << Show(bars.ColorAt(x, y));
    }
  }
  // Two strip rows at the centre column: two below the strip's first row and the bottom row.
  for (int y : {bars.StripTop() + 2, height - 1}) {
    const Rgb got = Split(pixels[static_cast<size_t>(y) * width + width / 2]);
    EXPECT_TRUE(Near(got, kStrip, tolerance)) << "strip at row " << y << ": " << Show(got);
  }
}

}  // namespace d3dtest
