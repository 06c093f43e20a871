// GDI+ over cairo: drawing into a window's DC, bitmaps from PNG streams, image
// drawing with an alpha scale, and global memory.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gdiplus/graphics.h"
#include "platform/w32lite/global_memory.h"
#include "platform/w32lite/test_api.h"
#include "platform/w32lite/winuser.h"

namespace {

using namespace Gdiplus;

// An 8 x 4 PNG: left half opaque blue, right half transparent.
std::vector<uint8_t> SamplePng() {
  // cairo clears a new image surface to transparent, so only the filled rectangle needs drawing.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 4);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, 0, 0, 1, 1);
  cairo_rectangle(cr, 0, 0, 4, 4);
  cairo_fill(cr);
  cairo_destroy(cr);
  std::vector<uint8_t> out;
  // The callback appends each chunk cairo writes to the vector passed as closure.
  cairo_surface_write_to_png_stream(
      s,
      [](void* closure, const unsigned char* data, unsigned int n) {
        auto* v = static_cast<std::vector<uint8_t>*>(closure);
        v->insert(v->end(), data, data + n);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  cairo_surface_destroy(s);
  return out;
}

IStream* StreamOf(const std::vector<uint8_t>& bytes) {
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(mem), bytes.data(), bytes.size());
  GlobalUnlock(mem);
  IStream* stream = nullptr;
  // TRUE hands the memory to the stream, so the caller only has to release the stream.
  EXPECT_EQ(CreateStreamOnHGlobal(mem, TRUE, &stream), S_OK);
  return stream;
}

LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

TEST(W32Gdiplus, BitmapsFromPngStreams) {
  IStream* stream = StreamOf(SamplePng());
  Bitmap* png = Bitmap::FromStream(stream);
  // Releasing the stream right away shows the bitmap no longer needs it for the pixel reads that
  // follow.
  stream->Release();
  ASSERT_EQ(png->GetLastStatus(), Ok);
  EXPECT_EQ(png->GetWidth(), 8u);
  EXPECT_EQ(png->GetHeight(), 4u);
  Color c;
  ASSERT_EQ(png->GetPixel(1, 1, &c), Ok);
  // Pixel values read back as 0xAARRGGBB, so opaque blue is 0xFF0000FF.
  EXPECT_EQ(c.GetValue(), 0xFF0000FFu);
  ASSERT_EQ(png->GetPixel(6, 1, &c), Ok);
  EXPECT_EQ(c.GetA(), 0);
  // x = 8 is one past the last column of the 8-pixel-wide image.
  EXPECT_EQ(png->GetPixel(8, 0, &c), InvalidParameter);
  delete png;

  const std::vector<uint8_t> junk = {1, 2, 3, 4, 5};
  stream = StreamOf(junk);
  Bitmap bad(stream);
  stream->Release();
  // Bytes that are not an image leave a zero-sized bitmap with UnknownImageFormat as its status.
  EXPECT_EQ(bad.GetLastStatus(), UnknownImageFormat);
  EXPECT_EQ(bad.GetWidth(), 0u);
  Bitmap none(static_cast<IStream*>(nullptr));
  EXPECT_EQ(none.GetLastStatus(), InvalidParameter);
}

TEST(W32Gdiplus, DrawsIntoAWindowDcWithAnAlphaScale) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = u"w32-gdiplus";
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  ASSERT_TRUE(RegisterClassExW(&wc));
  HWND w = CreateWindowExW(0, u"w32-gdiplus", nullptr, WS_VISIBLE, 0, 0, 40, 20, 0, 0, nullptr,
                           nullptr);
  // Dispatches the pending messages, so the black class background is painted before drawing.
  zrw32::test::PumpUntil([] { return false; }, 0);
  IStream* stream = StreamOf(SamplePng());
  Bitmap png(stream);
  stream->Release();
  HDC dc = GetDC(w);
  {
    // Graphics lives in its own block so it is destroyed before ReleaseDC gives the DC back.
    Graphics g(dc);
    ASSERT_EQ(g.GetLastStatus(), Ok);
    SolidBrush red(Color(255, 255, 0, 0));
    EXPECT_EQ(g.FillRectangle(&red, 0, 0, 10, 10), Ok);
    // Frame 0 of the strip (4 x 4, blue) scaled to 8 x 8 at (20, 0), at 0.6 alpha.
    ColorMatrix m{};
    for (int i = 0; i < 5; ++i) m.m[i][i] = 1.0f;
    // An identity matrix except for the alpha row, which scales source alpha by 0.6.
    m.m[3][3] = 0.6f;
    ImageAttributes attrs;
    attrs.SetColorMatrix(&m);
    EXPECT_EQ(g.DrawImage(&png, Rect(20, 0, 8, 8), 0, 0, 4, 4, UnitPixel, &attrs), Ok);
    // Only pixel units are accepted for the source rectangle; UnitDisplay is refused.
    EXPECT_EQ(g.DrawImage(&png, Rect(20, 0, 8, 8), 0, 0, 4, 4, UnitDisplay, &attrs),
              InvalidParameter);
  }
  ReleaseDC(w, dc);
  zrw32::test::Image img;
  ASSERT_TRUE(zrw32::test::Capture(w, &img));
  // Capture gives 0xRRGGBB; the red fill covers 0 to 9 in both directions, so (10, 10) stays
  // black.
  EXPECT_EQ(img.At(0, 0), 0xFF0000u);
  EXPECT_EQ(img.At(9, 9), 0xFF0000u);
  EXPECT_EQ(img.At(10, 10), 0u);
  // (23, 3) lies inside the 8 × 8 destination spanning x 20 to 27, so it shows the scaled blue.
  const uint32_t blue = img.At(23, 3) & 0xFF;
  EXPECT_NEAR(static_cast<int>(blue), 153, 2);  // 0.6 of 255 over black
  EXPECT_EQ(img.At(23, 3) & 0xFFFF00, 0u);
  EXPECT_EQ(img.At(28, 3), 0u);  // outside the destination
  DestroyWindow(w);
  UnregisterClassW(u"w32-gdiplus", nullptr);
}

TEST(W32Gdiplus, GraphicsNeedsATopDownBitmapAndGlobalMemoryIsFreedOnce) {
  HDC dc = CreateCompatibleDC(nullptr);
  // A fresh memory DC has no usable bitmap, so Graphics fails and later calls answer WrongState.
  Graphics none(dc);
  EXPECT_EQ(none.GetLastStatus(), InvalidParameter);
  EXPECT_EQ(none.Clear(Color(0, 0, 0)), WrongState);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, 4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};  // bottom-up
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bmp);
  // A positive biHeight makes the DIB bottom-up, which Graphics refuses.
  Graphics bottom_up(dc);
  EXPECT_EQ(bottom_up.GetLastStatus(), InvalidParameter);
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);

  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, 16);
  EXPECT_EQ(GlobalSize(mem), 16u);
  // GlobalFree returns nullptr on success and its argument on failure.
  EXPECT_EQ(GlobalFree(mem), nullptr);
  EXPECT_EQ(GlobalFree(mem), mem);  // not a live block
  EXPECT_EQ(GlobalLock(mem), nullptr);
  IStream* s = nullptr;
  // A freed block can no longer back a stream.
  EXPECT_NE(CreateStreamOnHGlobal(mem, FALSE, &s), S_OK);

  Bitmap argb(10, 10);
  {
    Graphics g(&argb);
    g.SetSmoothingMode(SmoothingModeHighQuality);
    g.Clear(Color(0xFF404449));
    // The pen is 2 pixels wide with alpha 241, so the line along y = 5 changes (5, 5) while (0, 0)
    // keeps the clear colour.
    Pen pen(Color(241, 0x32, 0xCD, 0x32), 2.0f);
    pen.SetStartCap(LineCapRound);
    EXPECT_EQ(g.DrawLine(&pen, 1, 5, 9, 5), Ok);
    EXPECT_EQ(g.DrawLine(nullptr, 1, 5, 9, 5), InvalidParameter);
  }
  Color c;
  argb.GetPixel(0, 0, &c);
  EXPECT_EQ(c.GetValue(), 0xFF404449u);
  argb.GetPixel(5, 5, &c);
  EXPECT_NE(c.GetValue(), 0xFF404449u);
  // A zero dimension makes the bitmap invalid.
  EXPECT_EQ(Bitmap(0, 5).GetLastStatus(), InvalidParameter);
}

}  // namespace
