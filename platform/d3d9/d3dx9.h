#pragma once
// The D3DX9 constant table of a pixel shader: look a constant up by name, read
// its description (register set, register index, ...), apply the defaults, set
// float values. Values go to the device's pixel-shader registers exactly as the
// table's register assignments say: a float array of n elements fills the first
// component of n consecutive registers.
#include "platform/d3d9/d3d9.h"

// A constant's handle: the constant's record inside its table; null for none.
using D3DXHANDLE = const char*;

enum D3DXREGISTER_SET : uint32_t {
  D3DXRS_BOOL = 0,
  D3DXRS_INT4 = 1,
  D3DXRS_FLOAT4 = 2,
  D3DXRS_SAMPLER = 3,
};
enum D3DXPARAMETER_CLASS : uint32_t {
  D3DXPC_SCALAR = 0,
  D3DXPC_VECTOR = 1,
  D3DXPC_MATRIX_ROWS = 2,
  D3DXPC_MATRIX_COLUMNS = 3,
  D3DXPC_OBJECT = 4,
  D3DXPC_STRUCT = 5,
};
enum D3DXPARAMETER_TYPE : uint32_t {
  D3DXPT_VOID = 0,
  D3DXPT_BOOL = 1,
  D3DXPT_INT = 2,
  D3DXPT_FLOAT = 3,
  D3DXPT_STRING = 4,
  D3DXPT_TEXTURE = 5,
  D3DXPT_SAMPLER = 10,
  D3DXPT_SAMPLER1D = 11,
  D3DXPT_SAMPLER2D = 12,
  D3DXPT_SAMPLER3D = 13,
  D3DXPT_SAMPLERCUBE = 14,
};

struct D3DXCONSTANT_DESC {
  const char* Name;
  D3DXREGISTER_SET RegisterSet;
  UINT RegisterIndex;
  UINT RegisterCount;
  D3DXPARAMETER_CLASS Class;
  D3DXPARAMETER_TYPE Type;
  UINT Rows;
  UINT Columns;
  UINT Elements;
  UINT StructMembers;
  UINT Bytes;
  const void* DefaultValue;
};

struct D3DXCONSTANTTABLE_DESC {
  const char* Creator;
  DWORD Version;
  UINT Constants;
};

class ID3DXConstantTable : public D3DUnknown {
public:
  virtual HRESULT GetDesc(D3DXCONSTANTTABLE_DESC* desc) = 0;
  // count: in, room in descs; out, descriptions written (1 for a plain constant).
  virtual HRESULT GetConstantDesc(D3DXHANDLE constant, D3DXCONSTANT_DESC* descs, UINT* count) = 0;
  // The sampler stage of a sampler constant, or (UINT)-1.
  virtual UINT GetSamplerIndex(D3DXHANDLE constant) = 0;
  // parent null: a top-level constant by index.
  virtual D3DXHANDLE GetConstant(D3DXHANDLE parent, UINT index) = 0;
  // parent null: a top-level constant by name; null when there is none.
  virtual D3DXHANDLE GetConstantByName(D3DXHANDLE parent, const char* name) = 0;
  // Writes every constant's default value (those that have one) to the device.
  virtual HRESULT SetDefaults(IDirect3DDevice9* device) = 0;
  virtual HRESULT SetFloat(IDirect3DDevice9* device, D3DXHANDLE constant, float value) = 0;
  virtual HRESULT SetFloatArray(IDirect3DDevice9* device, D3DXHANDLE constant, const float* values,
                                UINT count) = 0;
  // Four floats per vector, one register each.
  virtual HRESULT SetVector(IDirect3DDevice9* device, D3DXHANDLE constant, const float* vector4) = 0;

protected:
  ~ID3DXConstantTable() = default;
};

// The constant table carried in a shader blob (platform/d3d9/shader_blob.h).
HRESULT D3DXGetShaderConstantTable(const DWORD* function, ID3DXConstantTable** table);
