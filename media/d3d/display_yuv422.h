#pragma once
// Packed YUV 4:2:2 display (ids 2: YUY2, Y0 U Y1 V; 3: UYVY, U Y0 V Y1). The
// packed bytes are uploaded as an L8 texture two texels per pixel; the YUV
// 4:2:2 pixel shader turns them into colour in a first pass, taking each
// pixel's parity (even or odd within its pair) from a parity texture.
#include "media/d3d/display_two_step.h"

class CShader_YUV422;

class CDisplay_YUV422 : public CTwoStepDisplay {
public:
  CDisplay_YUV422(IDirect3DDevice9* device, CShader_YUV422* shader)
      : CTwoStepDisplay(device), m_pShader(shader) {}
  ~CDisplay_YUV422() override;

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
  bool MakeParityTexture();
  bool HasResources() const {
    return first_pass() && m_pTexture && m_pTexture_Parity && HasScreenStep();
  }

  IDirect3DTexture9* m_pTexture = nullptr;
  IDirect3DTexture9* m_pTexture_Parity = nullptr;
  float YUV_dx[9] = {};
  int width_ = 0;
  int height_ = 0;
  CShader_YUV422* m_pShader;
};

CDisplay* CreateDisplayYuv422(IDirect3DDevice9* device, CPixelShader** shader_cache);
