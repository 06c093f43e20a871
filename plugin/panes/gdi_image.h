#pragma once
// An image from the module's resources, read through movable global memory
// and a stream into a GDI+ bitmap.
#include "platform/gdiplus/graphics.h"
#include "platform/w32lite/global_memory.h"
#include "platform/w32lite/winuser.h"

namespace npzr {

class CGDIImageEx {
 public:
  CGDIImageEx() = default;
  virtual ~CGDIImageEx();
  CGDIImageEx(const CGDIImageEx&) = delete;
  CGDIImageEx& operator=(const CGDIImageEx&) = delete;

  // 1 loaded, 0 failed (not found, empty, or not an image).
  int LoadFromResource(int id, const WCHAR* type, HMODULE module);

  Gdiplus::Bitmap* image = nullptr;
  HGLOBAL mem = nullptr;

 private:
  void Free();
};

}  // namespace npzr
