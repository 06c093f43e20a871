#pragma once
// An image display: one picture of a fixed size and pixel layout, uploaded
// into textures and drawn as a quad on the manager's device.
#include <cstdint>

#include "platform/d3d9/d3d9.h"
#include "platform/gdi/gdi.h"

class CDisplay {
public:
  explicit CDisplay(IDirect3DDevice9* device) : m_pDevice(device) {}
  virtual ~CDisplay() = default;
  CDisplay(const CDisplay&) = delete;
  CDisplay& operator=(const CDisplay&) = delete;

  // Stores the id and makes the device resources; false when they fail.
  virtual bool Create(int width, int height, int id, const RECT* rect) = 0;
  // One buffer holding every plane in the display's own layout.
  virtual bool Update(const uint8_t* picture) = 0;
  // Three separate planes (only the YUV 4:2:0 display accepts them).
  virtual bool UpdateYUV(const uint8_t* first, const uint8_t* second, const uint8_t* third) = 0;
  virtual bool Draw(int mode, const RECT* rect) = 0;
  // Drops every device resource before a reset, and makes them again after.
  virtual bool OnLostDevice() = 0;
  virtual bool OnResetDevice() = 0;
  virtual bool Fill(int red, int green, int blue) = 0;

protected:
  // Takes a new orientation or rectangle and re-writes the quad with
  // write(D3DLOCK_DISCARD); on a failed write the old quad stays and the next
  // draw tries again.
  template <typename Write>
  void FollowQuad(int mode, const RECT* rect, Write write) {
    const bool moved = rect && (rect->left != rect_.left || rect->top != rect_.top ||
                                rect->right != rect_.right || rect->bottom != rect_.bottom);
    if (mode == mode_ && !moved) return;
    if (rect) rect_ = *rect;
    const int old_mode = mode_;
    mode_ = mode;
    if (!write(D3DLOCK_DISCARD)) mode_ = old_mode;
  }

  IDirect3DDevice9* m_pDevice;
  RECT rect_ = {0, 0, 0, 0};
  // 2: rows top-down; any other value: bottom-up, drawn flipped.
  int mode_ = 2;
  int id_ = -1;
};

class CPixelShader;

// Fills the registry of pixel-format ids 0 to 9 once.
void RegisterDisplayCreators();
// A display of the id for the device, taking or making its shader in the
// manager's cache; null for an unknown id or when it cannot be made.
CDisplay* CreateDisplay(int id, IDirect3DDevice9* device, CPixelShader** shader_cache);
