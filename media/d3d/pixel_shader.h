#pragma once
// Precompiled pixel shaders with their constant tables: the YUV 4:2:0,
// packed YUV 4:2:2 and RGB24 conversions. Made once per manager and kind,
// kept in the manager's shader cache, shared by its displays.
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3dx9.h"

class CPixelShader {
public:
  CPixelShader() = default;
  virtual ~CPixelShader();
  CPixelShader(const CPixelShader&) = delete;
  CPixelShader& operator=(const CPixelShader&) = delete;

  // Creates the shader from the ps_3_0 code when the adapter has it, else from
  // the ps_2_0 code, and reads its constant table.
  bool Init(IDirect3DDevice9* device, const DWORD* code_ps30, const DWORD* code_ps20);
  IDirect3DPixelShader9* shader() const { return m_pShader; }
  ID3DXConstantTable* constants() const { return m_pPixelConstTable; }

protected:
  // Looks one constant up and reads its description; reports and fails with
  // the constant's name and tag in the messages.
  bool ReadConstant(const char* name, const char* tag, D3DXHANDLE* handle, D3DXCONSTANT_DESC* desc);
  // Looks a constant up without reading its description.
  bool LookUp(const char* name, D3DXHANDLE* handle);
  void ReleaseAll();

  IDirect3DPixelShader9* m_pShader = nullptr;
  ID3DXConstantTable* m_pPixelConstTable = nullptr;
};

// Shader cache entries of a manager.
constexpr int kShaderYuv420 = 0;
constexpr int kShaderYuv422 = 1;
constexpr int kShaderRgb24 = 3;
constexpr int kShaderCacheSize = 4;

class CShader_YUV420 : public CPixelShader {
public:
  // Creates and reads the constants; true when usable.
  bool Create(IDirect3DDevice9* device);
  // Sampler stage of each plane, read from the constant table.
  UINT StageY() const { return desc_[0].RegisterIndex; }
  UINT StageU() const { return desc_[1].RegisterIndex; }
  UINT StageV() const { return desc_[2].RegisterIndex; }

private:
  D3DXHANDLE handle_[3] = {};
  D3DXCONSTANT_DESC desc_[3] = {};
};

class CShader_YUV422 : public CPixelShader {
public:
  bool Create(IDirect3DDevice9* device);
  UINT StageYuv() const { return desc_[0].RegisterIndex; }
  UINT StageParity() const { return desc_[1].RegisterIndex; }
  D3DXHANDLE Dx() const { return dx_; }

private:
  D3DXHANDLE handle_[2] = {};
  D3DXHANDLE dx_ = nullptr;
  D3DXCONSTANT_DESC desc_[2] = {};
};

class CShader_RGB24 : public CPixelShader {
public:
  bool Create(IDirect3DDevice9* device);
  UINT StageColor() const { return desc_.RegisterIndex; }
  D3DXHANDLE Dx() const { return dx_; }

private:
  D3DXHANDLE handle_ = nullptr;
  D3DXHANDLE dx_ = nullptr;
  D3DXCONSTANT_DESC desc_ = {};
};
