#pragma once
// One fixed string over the video: rendered once with GDI into a texture of
// the text's size (white text on a translucent black box) and drawn as one
// quad wherever the caller places it.
#include <cstddef>

#include "platform/d3d9/d3d9.h"
#include "platform/gdi/gdi.h"

class OverlayText {
public:
  static constexpr size_t kTextSize = 256;

  OverlayText() = default;
  ~OverlayText();
  OverlayText(const OverlayText&) = delete;
  OverlayText& operator=(const OverlayText&) = delete;

  void SetDevice(IDirect3DDevice9* device) { device_ = device; }
  // Keeps at most 255 characters and a copy of the font, then renders.
  HRESULT SetText(const char* text, const LOGFONTA* font);
  // Builds the texture and the quad from the stored text, font, place and colour.
  HRESULT Render();
  bool GetSize(int* width, int* height) const;
  // Re-writes the quad when the place or the colour changed.
  HRESULT SetQuad(D3DCOLOR color, const RECT* rect);
  HRESULT Draw(D3DCOLOR color, const RECT* rect);
  // Drops the texture and the quad (before a device reset).
  void ReleaseResources();
  // Drops both and forgets the device (before deletion).
  void Release();

private:
  HRESULT WriteQuad(const RECT& rect, D3DCOLOR color);
  HRESULT Rasterise(HDC dc);

  char text_[kTextSize] = {};
  LOGFONTA font_ = {};
  RECT rect_ = {0, 0, 0, 0};
  D3DCOLOR color_ = 0;
  IDirect3DDevice9* device_ = nullptr;
  IDirect3DTexture9* texture_ = nullptr;
  IDirect3DVertexBuffer9* vertices_ = nullptr;
  int text_width_ = 0;
  int text_height_ = 0;
};
