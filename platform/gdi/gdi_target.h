#pragma once
// What the drawing calls beside the text ones need from a device context: the
// pixels of the bitmap selected into it. Internal to the graphics layers.
#include <cstddef>
#include <cstdint>

#include "platform/gdi/gdi.h"

namespace zrgdi {
struct Target {
  uint32_t* pixels = nullptr;  // 0x00RRGGBB
  int width = 0, height = 0;
  bool top_down = true;
  // The pixel at (x, y) in top-down coordinates; null outside the bitmap.
  uint32_t* At(int x, int y) const {
    if (!pixels || x < 0 || y < 0 || x >= width || y >= height) return nullptr;
    const int row = top_down ? y : height - 1 - y;
    return pixels + static_cast<size_t>(row) * width + x;
  }
};
// The selected bitmap of a live context; false for a dead one or without a bitmap.
bool TargetOf(HDC dc, Target* out);
// Frees a drawing object made by draw.cpp (brushes); false when it is none.
bool DeleteDrawObject(HGDIOBJ object);
// Brushes made and not yet deleted (stock brushes are not counted).
unsigned LiveDrawObjects();
}  // namespace zrgdi
