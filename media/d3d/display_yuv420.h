#pragma once
// Planar YUV 4:2:0 display (ids 0 and 1): three L8 plane textures converted
// to RGB by the YUV 4:2:0 pixel shader. Id 0 takes one buffer as Y, V, U
// (YV12) and separate planes as Y, U, V; id 1 the other way round.
#include "media/d3d/display.h"

class CShader_YUV420;

class CDisplay_YUV420 : public CDisplay {
public:
  CDisplay_YUV420(IDirect3DDevice9* device, CShader_YUV420* shader);
  ~CDisplay_YUV420() override;

  bool Create(int width, int height, int id, const RECT* rect) override;
  bool Update(const uint8_t* picture) override;
  bool UpdateYUV(const uint8_t* first, const uint8_t* second, const uint8_t* third) override;
  bool Draw(int mode, const RECT* rect) override;
  bool OnLostDevice() override;
  bool OnResetDevice() override;
  bool Fill(int red, int green, int blue) override;

private:
  bool MakeResources(int width, int height, const RECT* rect);
  bool WriteQuad(DWORD lock_flags);
  bool HasResources() const;
  // Copies a tightly packed plane into plane texture i; false when it cannot be locked.
  bool CopyPlane(int i, const uint8_t* source, bool report);

  IDirect3DVertexBuffer9* m_pVertices = nullptr;
  IDirect3DTexture9* m_pTexture[3] = {};
  // Plane textures in sampler order Y, U, V (not owned).
  IDirect3DTexture9* sampler_[3] = {};
  int row_bytes_[3] = {};
  int rows_[3] = {};
  int plane_size_[3] = {};
  CShader_YUV420* m_pShader;
};

// The creator of ids 0 and 1: takes the manager's cached YUV 4:2:0 shader or
// makes it; null when the shader cannot be made.
CDisplay* CreateDisplayYuv420(IDirect3DDevice9* device, CPixelShader** shader_cache);
