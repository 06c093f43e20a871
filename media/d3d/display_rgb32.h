#pragma once
// Directly sampled RGB displays (ids 7, 8, 9): one texture in the picture's
// own format (R5G6B5, X1R5G5B5, A8R8G8B8) drawn with fixed-function
// texturing, so the alpha of A8R8G8B8 pictures has no visible effect.
#include "media/d3d/display.h"

class CDisplay_RGB32 : public CDisplay {
public:
  explicit CDisplay_RGB32(IDirect3DDevice9* device) : CDisplay(device) {}
  ~CDisplay_RGB32() override;

  bool Create(int width, int height, int id, const RECT* rect) override;
  bool Update(const uint8_t* picture) override;
  bool UpdateYUV(const uint8_t*, const uint8_t*, const uint8_t*) override { return false; }
  bool Draw(int mode, const RECT* rect) override;
  bool OnLostDevice() override;
  bool OnResetDevice() override;
  bool Fill(int red, int green, int blue) override;

private:
  bool MakeResources(int width, int height, const RECT* rect);
  bool WriteQuad(DWORD lock_flags);
  bool HasResources() const { return m_pVertices && m_pTexture; }

  IDirect3DVertexBuffer9* m_pVertices = nullptr;
  IDirect3DTexture9* m_pTexture = nullptr;
  D3DFORMAT format_ = D3DFMT_UNKNOWN;
  int bytes_per_pixel_ = 0;
  int width_ = 0;
  int height_ = 0;
};

CDisplay* CreateDisplayRgb32(IDirect3DDevice9* device, CPixelShader** shader_cache);
