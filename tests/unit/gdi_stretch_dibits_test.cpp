// StretchDIBits: a 32-bit picture scaled onto a memory context's bitmap.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/gdi/draw.h"

namespace {

// A 4 x 4 top-down target filled with 0x111111.
struct Target {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = nullptr;
  uint32_t* bits = nullptr;
  HGDIOBJ old = nullptr;
  Target() {
    BITMAPINFO bmi = {};
    // Negative height makes the bitmap top-down, so screen row y starts at bits[y * 4].
    bmi.bmiHeader = {40, 4, -4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* p = nullptr;
    bitmap = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<uint32_t*>(p);
    for (int i = 0; i < 16; ++i) bits[i] = 0x111111;
    old = SelectObject(dc, bitmap);
  }
  ~Target() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  uint32_t At(int x, int y) const { return bits[y * 4 + x]; }
};

// A 2 x 2 source: A B over C D as seen on screen.
constexpr uint32_t A = 0xAA0000, B = 0x00BB00, C = 0x0000CC, D = 0xDDDDDD;

BITMAPINFO Info(int width, int height) {
  BITMAPINFO bmi = {};
  bmi.bmiHeader = {40, width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  return bmi;
}

TEST(GdiStretchDibits, ScalesBothRowOrdersOntoTheDestination) {
  const uint32_t top_down[] = {A, B, C, D};
  // Bottom-up storage holds the last screen row first, so C D lead in memory while A B still show
  // on top.
  const uint32_t bottom_up[] = {C, D, A, B};
  struct Case {
    const uint32_t* pixels;
    int height;
  };
  for (const Case& c : {Case{top_down, -2}, Case{bottom_up, 2}}) {
    Target t;
    const BITMAPINFO info = Info(2, c.height);
    // Scaling 2 x 2 to 4 x 4 doubles every pixel both ways; the returned 4 is the count of
    // destination rows drawn.
    EXPECT_EQ(StretchDIBits(t.dc, 0, 0, 4, 4, 0, 0, 2, 2, c.pixels, &info, DIB_RGB_COLORS, SRCCOPY), 4);
    const uint32_t want[4][4] = {{A, A, B, B}, {A, A, B, B}, {C, C, D, D}, {C, C, D, D}};
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(t.At(x, y), want[y][x]) << x << "," << y << " h " << c.height;
  }
}

TEST(GdiStretchDibits, ClipsToTheTargetAndRefusesWhatItCannotDraw) {
  const uint32_t pixels[] = {A, B, C, D};
  Target t;
  const BITMAPINFO info = Info(2, -2);
  // Half outside: only the two visible rows are drawn, the rest stays.
  EXPECT_EQ(StretchDIBits(t.dc, 2, 2, 4, 4, 0, 0, 2, 2, pixels, &info, DIB_RGB_COLORS, SRCCOPY), 2);
  // The picture spans 2..5 on the 4 x 4 target, so only its top-left quarter, all A, is visible.
  EXPECT_EQ(t.At(2, 2), A);
  EXPECT_EQ(t.At(3, 3), A);
  // Pixels left of and above the picture keep the fill.
  EXPECT_EQ(t.At(1, 1), 0x111111u);

  BITMAPINFO rgb24 = Info(2, -2);
  // Only 32-bit sources are drawn.
  rgb24.bmiHeader.biBitCount = 24;
  struct Bad {
    const char* what;
    HDC dc;
    const BITMAPINFO* info;
    int width;
    DWORD rop;
  };
  // Each case changes one argument of a call that otherwise draws, and each must return 0.
  const Bad bad[] = {{"24-bit source", t.dc, &rgb24, 4, SRCCOPY},
                     {"no context", nullptr, &info, 4, SRCCOPY},
                     {"no header", t.dc, nullptr, 4, SRCCOPY},
                     {"empty destination", t.dc, &info, 0, SRCCOPY},
                     {"other operation", t.dc, &info, 4, 0x00EE0086}};
  for (const Bad& b : bad)
    EXPECT_EQ(StretchDIBits(b.dc, 0, 0, b.width, 4, 0, 0, 2, 2, pixels, b.info, DIB_RGB_COLORS, b.rop), 0)
        << b.what;
}

}  // namespace
