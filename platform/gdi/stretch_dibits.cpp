// StretchDIBits for 32-bit pictures: what a video drawn through GDI needs.
#include <cstdint>
#include <cstdlib>

#include "platform/gdi/draw.h"
#include "platform/gdi/gdi_target.h"

int StretchDIBits(HDC dst, int x, int y, int width, int height, int sx, int sy, int src_width,
                  int src_height, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  // Fails with 0 for anything but a plain SRCCOPY of a top-level 32-bit BI_RGB picture into a
  // context that has a bitmap selected.
  zrgdi::Target d;
  if (rop != SRCCOPY || usage != DIB_RGB_COLORS || !bits || !info || !zrgdi::TargetOf(dst, &d))
    return 0;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0)
    return 0;
  if (width <= 0 || height <= 0 || src_width <= 0 || src_height <= 0) return 0;
  const int64_t dib_width = h.biWidth;
  // The magnitude of biHeight is the row count; its sign only picks the row order.
  const int64_t dib_height = std::llabs(static_cast<long long>(h.biHeight));
  const bool top_down = h.biHeight < 0;
  const auto* pixels = static_cast<const uint32_t*>(bits);
  int rows = 0;
  for (int j = 0; j < height; ++j) {
    // Integer nearest-sample mapping done in 64 bits so j * src_height cannot overflow: with
    // height 4 and src_height 2, rows j = 0, 1 read source row sy and j = 2, 3 read sy + 1.
    const int64_t src_y = sy + static_cast<int64_t>(j) * src_height / height;
    if (src_y < 0 || src_y >= dib_height) continue;
    // A bottom-up DIB stores its last picture row first in memory.
    const int64_t row = top_down ? src_y : dib_height - 1 - src_y;
    bool drew = false;
    for (int i = 0; i < width; ++i) {
      const int64_t src_x = sx + static_cast<int64_t>(i) * src_width / width;
      if (src_x < 0 || src_x >= dib_width) continue;
      // Destination pixels outside the bitmap are skipped; the copied pixel drops its top byte to
      // keep the 0x00RRGGBB layout.
      uint32_t* q = d.At(x + i, y + j);
      if (!q) continue;
      *q = pixels[row * dib_width + src_x] & 0x00FFFFFF;
      drew = true;
    }
    // The answer counts destination rows that got at least one pixel.
    rows += drew;
  }
  return rows;
}
