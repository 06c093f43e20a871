// Brushes and pixel drawing straight into the bitmap a context has selected.
#include "platform/gdi/draw.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "platform/gdi/gdi_target.h"

namespace zrgdi {
// The color is stored without its top byte. Hollow brushes paint nothing, and stock brushes live
// in g_stock and are never freed.
struct Brush {
  COLORREF color = 0;
  bool hollow = false;
  bool stock = false;
};

namespace {
std::mutex g_brush_mu;
// Created brushes; any other pointer outside g_stock is refused by LiveBrush and DeleteDrawObject.
std::set<Brush*> g_brushes;

// Indexed by WHITE_BRUSH through NULL_BRUSH, so GetStockObject returns &g_stock[index]; the last
// entry is the hollow NULL_BRUSH.
Brush g_stock[6] = {
    {RGB(255, 255, 255), false, true}, {RGB(192, 192, 192), false, true},
    {RGB(128, 128, 128), false, true}, {RGB(64, 64, 64), false, true},
    {RGB(0, 0, 0), false, true},       {0, true, true},
};

bool LiveBrush(HBRUSH b) {
  if (!b) return false;
  if (b >= g_stock && b < g_stock + 6) return true;
  std::lock_guard<std::mutex> lock(g_brush_mu);
  return g_brushes.count(b) != 0;
}

// COLORREF keeps red in its low byte while pixels are 0x00RRGGBB, so RGB(255, 0, 0) becomes
// 0x00FF0000.
uint32_t Pixel(COLORREF c) {
  return (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) |
         GetBValue(c);
}

// Clips to the bitmap with the right and bottom edges excluded. A rectangle wholly outside, or
// with left >= right, ends up with an empty loop range and draws nothing.
void Fill(const Target& t, int left, int top, int right, int bottom, uint32_t px) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, t.width);
  bottom = std::min(bottom, t.height);
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) *t.At(x, y) = px;
}
}  // namespace

// Counts created brushes only; stock brushes are not included.
unsigned LiveDrawObjects() {
  std::lock_guard<std::mutex> lock(g_brush_mu);
  return static_cast<unsigned>(g_brushes.size());
}

// Stock brushes report success without being freed, and a pointer not in the set reports failure.
bool DeleteDrawObject(HGDIOBJ object) {
  auto* b = static_cast<Brush*>(object);
  if (b >= g_stock && b < g_stock + 6) return true;
  std::lock_guard<std::mutex> lock(g_brush_mu);
  if (!g_brushes.erase(b)) return false;
  delete b;
  return true;
}
}  // namespace zrgdi

using zrgdi::Target;

HBRUSH CreateSolidBrush(COLORREF color) {
  auto* b = new zrgdi::Brush{color & 0xFFFFFF, false, false};
  std::lock_guard<std::mutex> lock(zrgdi::g_brush_mu);
  zrgdi::g_brushes.insert(b);
  return b;
}

HGDIOBJ GetStockObject(int index) {
  if (index < WHITE_BRUSH || index > NULL_BRUSH) return nullptr;
  return &zrgdi::g_stock[index];
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  Target t;
  if (!rect || !zrgdi::LiveBrush(brush) || !zrgdi::TargetOf(dc, &t)) return 0;
  // A hollow brush draws nothing but still reports success.
  if (!brush->hollow)
    zrgdi::Fill(t, rect->left, rect->top, rect->right, rect->bottom, zrgdi::Pixel(brush->color));
  return 1;
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
  Target t;
  if (!rect || !zrgdi::LiveBrush(brush) || !zrgdi::TargetOf(dc, &t)) return 0;
  // Paints four one-pixel bands inside the rectangle. For example, {0, 0, 4, 3} paints rows 0 and
  // 2 and columns 0 and 3.
  if (brush->hollow || rect->right <= rect->left || rect->bottom <= rect->top) return 1;
  const uint32_t px = zrgdi::Pixel(brush->color);
  zrgdi::Fill(t, rect->left, rect->top, rect->right, rect->top + 1, px);
  zrgdi::Fill(t, rect->left, rect->bottom - 1, rect->right, rect->bottom, px);
  zrgdi::Fill(t, rect->left, rect->top, rect->left + 1, rect->bottom, px);
  zrgdi::Fill(t, rect->right - 1, rect->top, rect->right, rect->bottom, px);
  return 1;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  Target t;
  if (!zrgdi::TargetOf(dc, &t)) return CLR_INVALID;
  // A null pixel pointer from At is answered with CLR_INVALID.
  const uint32_t* p = t.At(x, y);
  if (!p) return CLR_INVALID;
  return RGB(static_cast<BYTE>(*p >> 16), static_cast<BYTE>(*p >> 8), static_cast<BYTE>(*p));
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
  Target t;
  if (!zrgdi::TargetOf(dc, &t)) return CLR_INVALID;
  uint32_t* p = t.At(x, y);
  if (!p) return CLR_INVALID;
  *p = zrgdi::Pixel(color);
  // Returns the color set, without its top byte.
  return color & 0xFFFFFF;
}

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, DWORD rop) {
  Target d, s;
  if (rop != SRCCOPY || !zrgdi::TargetOf(dst, &d) || !zrgdi::TargetOf(src, &s)) return FALSE;
  // Rows are copied through a buffer so that a copy within one bitmap may overlap.
  std::vector<uint32_t> row;
  // A zero or negative width or height copies nothing and still returns TRUE.
  for (int j = 0; j < height; ++j) {
    row.assign(static_cast<size_t>(std::max(width, 0)), 0);
    // have marks source pixels that exist, so destination pixels whose source lies outside the
    // source bitmap keep their old value instead of being zeroed.
    std::vector<bool> have(row.size(), false);
    for (int i = 0; i < width; ++i)
      if (const uint32_t* p = s.At(sx + i, sy + j)) {
        row[i] = *p;
        have[i] = true;
      }
    for (int i = 0; i < width; ++i)
      if (uint32_t* q = d.At(x + i, y + j))
        if (have[i]) *q = row[i];
  }
  return TRUE;
}
