#pragma once
// The displays' texture uploads: level 0 locked whole, written row by row
// (one piece when the driver's pitch equals the row bytes), unlocked.
#include <cstdint>

#include "platform/d3d9/d3d9.h"

// Level 0 of a texture locked whole for writing while this lives. `name`
// stands for the texture in the messages ("<name>->LockRect FAILED!\nhr=%x",
// "<name>->UnlockRect FAILED!\nhr=%x"); with `report` false both are silent.
// An unlock failure is reported only: what was written stays written.
class TextureLock {
public:
  TextureLock(IDirect3DTexture9* texture, const char* name, DWORD flags, bool report = true);
  ~TextureLock();
  TextureLock(const TextureLock&) = delete;
  TextureLock& operator=(const TextureLock&) = delete;

  bool ok() const { return bits_ != nullptr; }
  uint8_t* bits() const { return bits_; }
  int pitch() const { return pitch_; }

private:
  IDirect3DTexture9* texture_;
  const char* name_;
  bool report_;
  uint8_t* bits_ = nullptr;
  int pitch_ = 0;
};

// "m_pTexture[i]", the name of a display's plane texture i (0 to 3).
const char* PlaneName(int i);

// `rows` rows of `row_bytes` from a tightly packed source, `pitch` apart in dest.
void CopyRows(uint8_t* dest, int pitch, const uint8_t* source, int row_bytes, int rows);

// `rows` rows, `pitch` apart, each of `row_bytes` bytes of the pattern
// repeated (the last repeat cut short where the row ends).
void FillRows(uint8_t* dest, int pitch, const uint8_t* pattern, int pattern_bytes, int row_bytes,
              int rows);

// A tightly packed plane into a texture locked with D3DLOCK_DISCARD; false
// when it cannot be locked.
bool UploadPlane(IDirect3DTexture9* texture, const char* name, const uint8_t* source, int row_bytes,
                 int rows, bool report = true);

// Every row of a texture (locked with `flags`) set as FillRows does; false
// when it cannot be locked.
bool FillTexture(IDirect3DTexture9* texture, const char* name, DWORD flags, const uint8_t* pattern,
                 int pattern_bytes, int row_bytes, int rows);
