/*
 * Locks level 0 of a texture for the life of a TextureLock and copies or fills rows of bytes into
 * it, honouring the driver's pitch. UploadPlane copies a source plane with discard; FillTexture
 * repeats a byte pattern over a given area with the caller's lock flags. Lock and unlock failures
 * are reported through the render debug object, under a plane name from PlaneName.
 */
#include "media/d3d/texture_write.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "media/d3d/render_debug.h"
#include "media/render/copy_block.h"

TextureLock::TextureLock(IDirect3DTexture9* texture, const char* name, DWORD flags, bool report)
    : texture_(texture), name_(name), report_(report) {
  D3DLOCKED_RECT locked = {};
  // A null rectangle locks the whole of level 0.
  const HRESULT hr = texture_->LockRect(0, &locked, nullptr, flags);
  if (FAILED(hr)) {
    if (report_) RenderDebug()->Error("%s->LockRect FAILED!\nhr=%x", name_, static_cast<unsigned>(hr));
    return;
  }
  bits_ = static_cast<uint8_t*>(locked.pBits);
  pitch_ = locked.Pitch;
}

TextureLock::~TextureLock() {
  // bits_ stays null when the lock failed, so nothing is unlocked then.
  if (!bits_) return;
  const HRESULT hr = texture_->UnlockRect(0);
  if (FAILED(hr) && report_) {
    RenderDebug()->Error("%s->UnlockRect FAILED!\nhr=%x", name_, static_cast<unsigned>(hr));
  }
}

const char* PlaneName(int i) {
  static const char* const kNames[4] = {"m_pTexture[0]", "m_pTexture[1]", "m_pTexture[2]",
                                        "m_pTexture[3]"};
  // Out-of-range indices are clamped: -1 gives the first name, 7 the last.
  return kNames[std::clamp(i, 0, 3)];
}

void CopyRows(uint8_t* dest, int pitch, const uint8_t* source, int row_bytes, int rows) {
  // When the pitch equals the row length the rows are contiguous and one copy covers them all.
  if (pitch == row_bytes) {
    CopyBlock64(dest, source, static_cast<size_t>(row_bytes) * static_cast<size_t>(rows));
    return;
  }
  for (int r = 0; r < rows; ++r) {
    CopyBlock64(dest, source, static_cast<size_t>(row_bytes));
    dest += pitch;
    source += row_bytes;
  }
}

void FillRows(uint8_t* dest, int pitch, const uint8_t* pattern, int pattern_bytes, int row_bytes,
              int rows) {
  // A non-positive count or size writes nothing.
  if (rows <= 0 || row_bytes <= 0 || pattern_bytes <= 0) return;
  if (pattern_bytes == 1) {
    if (pitch == row_bytes) {
      std::memset(dest, *pattern, static_cast<size_t>(row_bytes) * static_cast<size_t>(rows));
      return;
    }
    for (int r = 0; r < rows; ++r, dest += pitch) std::memset(dest, *pattern, static_cast<size_t>(row_bytes));
    return;
  }
  // The first row is built in place and copied into the others.
  for (int x = 0; x < row_bytes; x += pattern_bytes) {
    // The last piece is cut to what remains: a 10-byte row with a 4-byte pattern gets 4, 4 and
    // then 2 bytes.
    std::memcpy(dest + x, pattern, static_cast<size_t>(std::min(pattern_bytes, row_bytes - x)));
  }
  for (int r = 1; r < rows; ++r) {
    // Each later row is a copy of the finished first row, placed pitch bytes further on.
    std::memcpy(dest + static_cast<ptrdiff_t>(r) * pitch, dest, static_cast<size_t>(row_bytes));
  }
}

bool UploadPlane(IDirect3DTexture9* texture, const char* name, const uint8_t* source, int row_bytes,
                 int rows, bool report) {
  // The lock is released by the destructor when the function returns.
  const TextureLock lock(texture, name, D3DLOCK_DISCARD, report);
  if (!lock.ok()) return false;
  CopyRows(lock.bits(), lock.pitch(), source, row_bytes, rows);
  return true;
}

bool FillTexture(IDirect3DTexture9* texture, const char* name, DWORD flags, const uint8_t* pattern,
                 int pattern_bytes, int row_bytes, int rows) {
  const TextureLock lock(texture, name, flags);
  if (!lock.ok()) return false;
  FillRows(lock.bits(), lock.pitch(), pattern, pattern_bytes, row_bytes, rows);
  return true;
}
