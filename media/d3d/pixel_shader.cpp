/*
 * Creates pixel shaders from precompiled code for the adapter's shader model and looks up, in each
 * shader's constant table, the samplers and offset arrays its display needs. CPixelShader::Init
 * picks the code and creates both the shader and its table; each derived Create calls Init first,
 * then reads its named constants and sets the table's defaults. Every failure is reported through
 * the render debug object and makes Create return false, after which the cache template deletes
 * the shader.
 */
#include "media/d3d/pixel_shader.h"

#include "media/d3d/render_debug.h"
#include "media/d3d/shader_code.h"

CPixelShader::~CPixelShader() { ReleaseAll(); }

void CPixelShader::ReleaseAll() {
  if (m_pPixelConstTable) m_pPixelConstTable->Release();
  if (m_pShader) m_pShader->Release();
  m_pPixelConstTable = nullptr;
  m_pShader = nullptr;
}

bool CPixelShader::Init(IDirect3DDevice9* device, const DWORD* code_ps30,
                        const DWORD* code_ps20) {
  // Releasing first lets Init run again on the same object without leaking the previous shader or
  // table.
  ReleaseAll();
  D3DCAPS9 caps = {};
  device->GetDeviceCaps(&caps);
  if (caps.PixelShaderVersion < D3DPS_VERSION(2, 0)) {
    RenderDebug()->Error("caps.PixelShaderVersion < 2.0 !\nhr=%x", 0u);
    return false;
  }
  // Adapters with model 3.0 or later get the ps_3_0 code; exactly 2.x gets the ps_2_0 code.
  const DWORD* code = caps.PixelShaderVersion >= D3DPS_VERSION(3, 0) ? code_ps30 : code_ps20;
  HRESULT hr = device->CreatePixelShader(code, &m_pShader);
  if (FAILED(hr)) {
    RenderDebug()->Error("m_pDevice->CreatePixelShader failed!\nhr=%x", static_cast<unsigned>(hr));
    ReleaseAll();
    return false;
  }
  // The table is read from the same code the shader was created from, so handles and registers
  // match the shader in use.
  hr = D3DXGetShaderConstantTable(code, &m_pPixelConstTable);
  if (FAILED(hr)) {
    RenderDebug()->Error("D3DXGetShaderConstantTable failed!\nhr=%x", static_cast<unsigned>(hr));
    ReleaseAll();
    return false;
  }
  return true;
}

bool CPixelShader::LookUp(const char* name, D3DXHANDLE* handle) {
  *handle = m_pPixelConstTable->GetConstantByName(nullptr, name);
  return *handle != nullptr;
}

bool CPixelShader::ReadConstant(const char* name, const char* tag, D3DXHANDLE* handle,
                                D3DXCONSTANT_DESC* desc) {
  if (!LookUp(name, handle)) {
    RenderDebug()->Error("m_pPixelConstTable->GetConstantByName %s failed!\nhr=%x", name, 0u);
    return false;
  }
  // Only one description is asked for; the sampler's register index in it is what the stage
  // accessors return.
  UINT count = 1;
  const HRESULT hr = m_pPixelConstTable->GetConstantDesc(*handle, desc, &count);
  if (FAILED(hr)) {
    RenderDebug()->Error("m_pPixelConstTable->GetConstantDesc [%s] failed!\nhr=%x", tag,
                         static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

bool CShader_YUV420::Create(IDirect3DDevice9* device) {
  if (!Init(device, ShaderCodeYuv420(true), ShaderCodeYuv420(false))) return false;
  // These names must match the sampler constants declared with the shader code, or the lookup
  // fails.
  static const char* const kNames[3] = {"YTextue", "UTextue", "VTextue"};
  static const char* const kTags[3] = {"Y_TEX", "U_TEX", "V_TEX"};
  for (int i = 0; i < 3; ++i) {
    if (!ReadConstant(kNames[i], kTags[i], &handle_[i], &desc_[i])) return false;
  }
  // Defaults are applied once, when the shader is made; later users only read the handles and
  // stages.
  m_pPixelConstTable->SetDefaults(device);
  return true;
}

namespace {

// Works like ReadConstant but on a given table, with a message that carries the name only.
bool ReadSampler(ID3DXConstantTable* table, const char* name, D3DXHANDLE* handle,
                 D3DXCONSTANT_DESC* desc) {
  *handle = table->GetConstantByName(nullptr, name);
  if (!*handle) {
    RenderDebug()->Error("m_pPixelConstTable->GetConstantByName %s failed!\n", name);
    return false;
  }
  UINT count = 1;
  const HRESULT hr = table->GetConstantDesc(*handle, desc, &count);
  if (FAILED(hr)) {
    RenderDebug()->Error("m_pPixelConstTable->GetConstantDesc failed!\nhr=%x",
                         static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

// Only the handle is kept for the offset arrays; no description is read.
bool ReadArray(ID3DXConstantTable* table, const char* name, D3DXHANDLE* handle) {
  *handle = table->GetConstantByName(nullptr, name);
  if (!*handle) {
    RenderDebug()->Error("m_pPixelConstTable->GetConstantByName %s failed!\nhr=%x", name, 0u);
    return false;
  }
  return true;
}

}  // namespace

bool CShader_YUV422::Create(IDirect3DDevice9* device) {
  if (!Init(device, ShaderCodeYuv422(true), ShaderCodeYuv422(false))) return false;
  // The checks stop at the first failure, leaving later handles at their initial values.
  if (!ReadSampler(m_pPixelConstTable, "YUVTextue", &handle_[0], &desc_[0]) ||
      !ReadSampler(m_pPixelConstTable, "ParityTextue", &handle_[1], &desc_[1]) ||
      !ReadArray(m_pPixelConstTable, "YUV_dx", &dx_)) {
    return false;
  }
  m_pPixelConstTable->SetDefaults(device);
  return true;
}

bool CShader_RGB24::Create(IDirect3DDevice9* device) {
  if (!Init(device, ShaderCodeRgb24(true), ShaderCodeRgb24(false))) return false;
  if (!ReadSampler(m_pPixelConstTable, "ColorTextue", &handle_, &desc_) ||
      !ReadArray(m_pPixelConstTable, "RGB_dx", &dx_)) {
    return false;
  }
  m_pPixelConstTable->SetDefaults(device);
  return true;
}
