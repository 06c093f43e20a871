#pragma once
// Window and rectangle types shared by the graphics layers. A window handle is
// an X11 window id on the display named by $DISPLAY (0 for none).
#include <cstdint>

#include "platform/win32/types.h"

#ifndef ZR_WINDEF_TYPES
#define ZR_WINDEF_TYPES
using HWND = intptr_t;
using COLORREF = DWORD;
using INT = int;

struct RECT {
  LONG left, top, right, bottom;
};
struct POINT {
  LONG x, y;
};
struct SIZE {
  LONG cx, cy;
};

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
         (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }

#endif
