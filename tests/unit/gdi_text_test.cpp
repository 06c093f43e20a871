// GDI text over cairo: measuring and drawing into a DIB section.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/gdi/gdi.h"

namespace {

// A positive lfHeight asks for that cell height in pixels.
LOGFONTA OsdFont() {
  LOGFONTA lf = {};
  lf.lfHeight = 20;
  lf.lfWidth = 10;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = ANTIALIASED_QUALITY;
  lf.lfPitchAndFamily = VARIABLE_PITCH;
  std::strcpy(lf.lfFaceName, "Arial");
  return lf;
}

// Owns a memory context with the font and a 32-bit DIB section selected into it. The destructor
// puts back the previous objects before deleting the context and then the font and bitmap, since a
// selected object cannot be deleted.
struct Canvas {
  HDC dc = nullptr;
  HFONT font = nullptr;
  HBITMAP bitmap = nullptr;
  uint32_t* bits = nullptr;
  HGDIOBJ old_font = nullptr, old_bitmap = nullptr;
  Canvas(const LOGFONTA& lf, int w, int h, bool top_down = true) {
    dc = CreateCompatibleDC(nullptr);
    SetMapMode(dc, MM_TEXT);
    font = CreateFontIndirectA(&lf);
    old_font = SelectObject(dc, font);
    BITMAPINFO bmi = {};
    // A negative height gives a top-down DIB; false gives bottom-up.
    bmi.bmiHeader = {40, w, top_down ? -h : h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* p = nullptr;
    bitmap = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<uint32_t*>(p);
    old_bitmap = SelectObject(dc, bitmap);
  }
  ~Canvas() {
    SelectObject(dc, old_bitmap ? old_bitmap : nullptr);
    SelectObject(dc, old_font ? old_font : nullptr);
    DeleteDC(dc);
    DeleteObject(bitmap);
    DeleteObject(font);
  }
};

TEST(GdiText, ExtentMatchesFontAndGrowsWithText) {
  Canvas c(OsdFont(), 8, 8);
  SIZE one, two;
  ASSERT_TRUE(GetTextExtentPoint32A(c.dc, "Cam 1", 5, &one));
  ASSERT_TRUE(GetTextExtentPoint32A(c.dc, "Cam 1 Cam 1", 11, &two));
  EXPECT_EQ(one.cy, 20);  // a positive height is the cell height
  EXPECT_GT(one.cx, 15);
  // The longer string is two copies plus a space, so it must be wider than twice the first.
  EXPECT_GT(two.cx, 2 * one.cx);
  SIZE empty;
  ASSERT_TRUE(GetTextExtentPoint32A(c.dc, "", 0, &empty));
  EXPECT_EQ(empty.cx, 0);
}

// White text on an opaque black box lands inside the measured box only; the
// pixels' top byte stays 0 as GDI leaves it.
TEST(GdiText, TextRendersInsideItsBox) {
  const char* text = "Front door 12:00";
  SIZE size;
  {
    // Measured on a throwaway canvas so the real one can be sized with a 20-pixel margin on every
    // side.
    Canvas m(OsdFont(), 4, 4);
    ASSERT_TRUE(GetTextExtentPoint32A(m.dc, text, static_cast<int>(std::strlen(text)), &size));
  }
  const int w = size.cx + 40, h = size.cy + 40;
  Canvas c(OsdFont(), w, h);
  ASSERT_NE(c.bits, nullptr);
  SetTextColor(c.dc, 0x00FFFFFF);
  SetBkColor(c.dc, 0);
  SetTextAlign(c.dc, TA_TOP | TA_LEFT);
  // ETO_OPAQUE fills this box with the black background, so inside it only the text is non-black
  // and outside every pixel should stay 0.
  const RECT box = {20, 20, 20 + size.cx, 20 + size.cy};
  ASSERT_TRUE(ExtTextOutA(c.dc, 20, 20, ETO_OPAQUE, &box, text,
                          static_cast<UINT>(std::strlen(text)), nullptr));
  int lit = 0, outside = 0, top_byte = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t p = c.bits[y * w + x];
      // The top byte is counted on its own, apart from the colour.
      if (p >> 24) ++top_byte;
      // Masking to RGB makes black count as unlit whatever the top byte holds.
      if ((p & 0xFFFFFF) == 0) continue;
      const bool in = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
      in ? ++lit : ++outside;
    }
  EXPECT_GT(lit, 50);
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(top_byte, 0);
}

TEST(GdiText, BottomUpDibHasRowsReversed) {
  Canvas up(OsdFont(), 60, 30, false);
  SetTextColor(up.dc, 0x00FFFFFF);
  SetBkMode(up.dc, TRANSPARENT);
  ASSERT_TRUE(TextOutA(up.dc, 0, 0, "W", 1));
  int first_rows = 0, last_rows = 0;
  for (int x = 0; x < 60; ++x) {
    // The W drawn at screen row 0 lies within the 20-pixel cell height, which in bottom-up memory
    // is rows 10..29; rows 0..9 are screen rows 20..29 and stay empty.
    for (int y = 0; y < 10; ++y) first_rows += (up.bits[y * 60 + x] & 0xFFFFFF) != 0;
    for (int y = 20; y < 30; ++y) last_rows += (up.bits[y * 60 + x] & 0xFFFFFF) != 0;
  }
  EXPECT_EQ(first_rows, 0);  // the top of the picture is the end of the memory
  EXPECT_GT(last_rows, 0);
}

TEST(GdiText, FailuresAndLeaks) {
  // The object count at the end must match this one, showing nothing leaked.
  const unsigned before = zrgdi::test::LiveObjects();
  // Only the next call fails; the one after it succeeds.
  zrgdi::test::FailNextCall("CreateFontIndirectA");
  LOGFONTA lf = OsdFont();
  EXPECT_EQ(CreateFontIndirectA(&lf), nullptr);
  HFONT f = CreateFontIndirectA(&lf);
  ASSERT_NE(f, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, f);
  EXPECT_FALSE(DeleteObject(f));  // still selected
  // Deleting the context releases the font, so the second DeleteObject succeeds.
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(f));
  EXPECT_EQ(zrgdi::test::LiveObjects(), before);
  // Converts 12 points to pixels at 96 per inch: 12 * 96 / 72 = 16, and the sign is kept.
  EXPECT_EQ(MulDiv(12, 96, 72), 16);
  EXPECT_EQ(MulDiv(-12, 96, 72), -16);
  EXPECT_EQ(GetDeviceCaps(nullptr, LOGPIXELSY), 96);
}

}  // namespace
