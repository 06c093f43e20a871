#pragma once
// NV12 display (id 4): the Y plane and the interleaved U V plane are uploaded
// as L8 textures; two small passes split the chroma into U and V render
// targets, then the YUV 4:2:0 pixel shader draws the three planes.
#include "media/d3d/display.h"

class CShader_YUV420;

class CDisplay_NV12 : public CDisplay {
public:
  CDisplay_NV12(IDirect3DDevice9* device, CShader_YUV420* shader)
      : CDisplay(device), m_pShader(shader) {}
  ~CDisplay_NV12() override;

  bool Create(int width, int height, int id, const RECT* rect) override;
  bool Update(const uint8_t* picture) override;
  bool UpdateYUV(const uint8_t*, const uint8_t*, const uint8_t*) override { return false; }
  bool Draw(int mode, const RECT* rect) override;
  bool OnLostDevice() override;
  bool OnResetDevice() override;
  bool Fill(int red, int green, int blue) override;

private:
  enum Plane { kY, kUV, kU, kV, kPlanes };
  bool MakeResources(int width, int height, const RECT* rect);
  bool MakeChromaQuads();
  bool HasResources() const;
  void SplitChroma(Plane target, IDirect3DVertexBuffer9* quad);

  IDirect3DVertexBuffer9* m_pVertices = nullptr;
  IDirect3DVertexBuffer9* chroma_quad_[2] = {};
  IDirect3DTexture9* m_pTexture[kPlanes] = {};
  IDirect3DSurface9* surface_[2] = {};  // of the U and V textures
  IDirect3DSurface9* saved_target_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  CShader_YUV420* m_pShader;
};

CDisplay* CreateDisplayNv12(IDirect3DDevice9* device, CPixelShader** shader_cache);
