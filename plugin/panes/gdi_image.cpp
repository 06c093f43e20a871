/*
 * Loads a resource into a GDI+ bitmap by copying its bytes into a movable global block and reading
 * that block through a stream. The stream does not own the block, so mem stays beside image until
 * Free or a failed load releases it; each load begins with Free, so a reused object drops its
 * previous image.
 */
#include "plugin/panes/gdi_image.h"

#include <cstring>

#include "platform/w32lite/resource.h"

namespace npzr {

CGDIImageEx::~CGDIImageEx() { Free(); }

void CGDIImageEx::Free() {
  if (image && image->GetLastStatus() == Gdiplus::Ok) delete image;
  image = nullptr;
  if (mem) {
    GlobalUnlock(mem);
    GlobalFree(mem);
  }
  mem = nullptr;
}

int CGDIImageEx::LoadFromResource(int id, const WCHAR* type, HMODULE module) {
  Free();
  HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(id), type);
  if (!res) return 0;
  const DWORD size = SizeofResource(module, res);
  const void* bytes = LockResource(LoadResource(module, res));
  if (!size || !bytes) return 0;
  mem = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!mem) return 0;
  if (void* dst = GlobalLock(mem)) {
    std::memcpy(dst, bytes, size);
    GlobalUnlock(mem);
  }
  IStream* stream = nullptr;
  if (CreateStreamOnHGlobal(mem, FALSE, &stream) == S_OK && stream) {
    image = Gdiplus::Bitmap::FromStream(stream);
    stream->Release();
  }
  if (image && image->GetLastStatus() == Gdiplus::Ok) return 1;
  delete image;
  image = nullptr;
  GlobalFree(mem);
  mem = nullptr;
  return 0;
}

}  // namespace npzr
