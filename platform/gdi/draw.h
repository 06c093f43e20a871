#pragma once
// GDI drawing beside text: solid brushes, rectangle fills and frames, pixel
// reads and writes and copies between contexts. Pixel-exact: no antialiasing,
// right and bottom edges excluded as in GDI.
#include "platform/gdi/gdi.h"

namespace zrgdi {
struct Brush;
}
using HBRUSH = zrgdi::Brush*;

constexpr int WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, DKGRAY_BRUSH = 3,
              BLACK_BRUSH = 4, NULL_BRUSH = 5;
constexpr DWORD SRCCOPY = 0x00CC0020;

HBRUSH CreateSolidBrush(COLORREF color);
// Stock brushes live for the process; DeleteObject on them does nothing.
HGDIOBJ GetStockObject(int index);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
COLORREF GetPixel(HDC dc, int x, int y);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);
// SRCCOPY only; the rectangle is clipped to both bitmaps.
BOOL BitBlt(HDC dst, int x, int y, int width, int height,
              HDC src, int sx, int sy, DWORD rop);
// Scales the source rectangle of a 32-bit BI_RGB DIB (bottom-up unless its
// height is negative) onto the destination rectangle, nearest pixel, clipped
// to both. SRCCOPY only. Answers the destination rows drawn, 0 on failure.
int StretchDIBits(HDC dst, int x, int y, int width, int height, int sx, int sy, int src_width,
                  int src_height, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
