#pragma once
// 24-bit RGB display (ids 5: bytes R, G, B; 6: bytes B, G, R). The packed
// bytes are uploaded as an L8 texture three texels per pixel and gathered
// into colour by the RGB24 pixel shader in a first pass.
#include "media/d3d/display_two_step.h"

class CShader_RGB24;

class CDisplay_RGB24 : public CTwoStepDisplay {
public:
  CDisplay_RGB24(IDirect3DDevice9* device, CShader_RGB24* shader)
      : CTwoStepDisplay(device), m_pShader(shader) {}
  ~CDisplay_RGB24() override;

  bool Create(int width, int height, int id, const RECT* rect) override;
  bool Update(const uint8_t* picture) override;
  bool UpdateYUV(const uint8_t*, const uint8_t*, const uint8_t*) override { return false; }
  bool Draw(int mode, const RECT* rect) override;
  bool OnLostDevice() override;
  bool OnResetDevice() override;
  bool Fill(int red, int green, int blue) override;

private:
  bool MakeResources(int width, int height, const RECT* rect);
  bool MakeFirstPassQuad();
  bool HasResources() const { return first_pass() && m_pTexture && HasScreenStep(); }

  IDirect3DTexture9* m_pTexture = nullptr;
  float RGB_dx[3] = {};
  int width_ = 0;
  int height_ = 0;
  CShader_RGB24* m_pShader;
};

CDisplay* CreateDisplayRgb24(IDirect3DDevice9* device, CPixelShader** shader_cache);
