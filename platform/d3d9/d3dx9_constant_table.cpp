// The constant table read from a shader blob; values reach the device through
// SetPixelShaderConstantF at the table's register indices.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/d3d9/d3dx9.h"
#include "platform/d3d9/hooks.h"
#include "platform/d3d9/shader_blob.h"

namespace {

using zrd3d::ParsedShaderBlob;
using zrd3d::ShaderConstant;

// Owns the parsed blob, and every handle it gives out is the c_str() of one of the blob's constant
// names, so a handle is valid only while the table lives. The table starts with one reference,
// which D3DXGetShaderConstantTable hands to the caller.
class ConstantTable final : public ID3DXConstantTable {
public:
  explicit ConstantTable(ParsedShaderBlob blob) : blob_(std::move(blob)) {}

  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is copied into n before the delete, so the return never touches the freed table.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT GetDesc(D3DXCONSTANTTABLE_DESC* desc) override {
    if (!desc) return D3DERR_INVALIDCALL;
    desc->Creator = "ZROnvif GLSL";
    desc->Version = blob_.version;
    desc->Constants = static_cast<UINT>(blob_.constants.size());
    return D3D_OK;
  }

  HRESULT GetConstantDesc(D3DXHANDLE handle, D3DXCONSTANT_DESC* descs, UINT* count) override {
    HRESULT hr;
    if (zrd3d::HookFails("GetConstantDesc", &hr)) return hr;
    const ShaderConstant* c = Find(handle);
    if (!c || !count) return D3DERR_INVALIDCALL;
    // If descs is null or *count is zero, nothing is written, but *count still becomes 1. A caller
    // can use this to learn how many descriptions to make room for.
    if (descs && *count >= 1) {
      D3DXCONSTANT_DESC& d = descs[0];
      d.Name = c->name.c_str();
      d.RegisterSet = c->register_set;
      d.RegisterIndex = c->register_index;
      d.RegisterCount = c->register_count;
      d.Class = c->parameter_class;
      d.Type = c->type;
      d.Rows = c->rows;
      d.Columns = c->columns;
      d.Elements = c->elements;
      d.StructMembers = 0;
      // Samplers report 4 bytes. Other constants report four bytes per float: a float4x4 with 4
      // rows, 4 columns and 1 element gives 64.
      d.Bytes = c->register_set == D3DXRS_SAMPLER ? 4 : 4 * c->rows * c->columns * c->elements;
      d.DefaultValue = c->defaults.empty() ? nullptr : c->defaults.data();
    }
    *count = 1;
    return D3D_OK;
  }

  UINT GetSamplerIndex(D3DXHANDLE handle) override {
    const ShaderConstant* c = Find(handle);
    if (!c || c->register_set != D3DXRS_SAMPLER) return static_cast<UINT>(-1);
    return c->register_index;
  }

  D3DXHANDLE GetConstant(D3DXHANDLE parent, UINT index) override {
    // Only top-level constants exist, so any non-null parent yields null.
    if (parent || index >= blob_.constants.size()) return nullptr;
    return blob_.constants[index].name.c_str();
  }

  D3DXHANDLE GetConstantByName(D3DXHANDLE parent, const char* name) override {
    if (parent || !name) return nullptr;
    for (const auto& c : blob_.constants)
      if (c.name == name) return c.name.c_str();
    return nullptr;
  }

  HRESULT SetDefaults(IDirect3DDevice9* device) override {
    HRESULT hr;
    if (zrd3d::HookFails("SetDefaults", &hr)) return hr;
    if (!device) return D3DERR_INVALIDCALL;
    for (const auto& c : blob_.constants) {
      // Only float-register constants with defaults are written. Each register gets four floats,
      // and the slots past the stored defaults are zero. If a later call fails, the constants
      // already written stay written.
      if (c.register_set != D3DXRS_FLOAT4 || c.defaults.empty()) continue;
      std::vector<float> regs(4 * c.register_count, 0.0f);
      std::copy(c.defaults.begin(), c.defaults.end(), regs.begin());
      hr = device->SetPixelShaderConstantF(c.register_index, regs.data(), c.register_count);
      if (FAILED(hr)) return hr;
    }
    return D3D_OK;
  }

  HRESULT SetFloat(IDirect3DDevice9* device, D3DXHANDLE handle, float value) override {
    return SetFloatArray(device, handle, &value, 1);
  }

  HRESULT SetFloatArray(IDirect3DDevice9* device, D3DXHANDLE handle, const float* values,
                        UINT count) override {
    HRESULT hr;
    if (zrd3d::HookFails("SetFloatArray", &hr)) return hr;
    const ShaderConstant* c = Find(handle);
    if (!device || !c || (!values && count) || c->register_set != D3DXRS_FLOAT4)
      return D3DERR_INVALIDCALL;
    // Scalars take one register each; vectors and matrix rows pack their columns.
    const UINT per_register =
        c->parameter_class == D3DXPC_SCALAR ? 1 : std::max<UINT>(1, std::min<UINT>(4, c->columns));
    // Rounds count up to whole registers, then clamps to the constant's register count. For
    // example, a two-column vector array given 5 floats uses 3 registers. Values beyond
    // register_count are dropped.
    const UINT registers =
        std::min<UINT>(c->register_count, (count + per_register - 1) / per_register);
    // A count of zero writes nothing and still succeeds.
    if (registers == 0) return D3D_OK;
    std::vector<float> regs(4 * registers, 0.0f);
    // Float i goes to register i / per_register at component i % per_register. For the 5 floats
    // above, the slots are 0, 1, 4, 5 and 8; a scalar array of 3 fills slots 0, 4 and 8. Unused
    // components stay zero.
    for (UINT i = 0; i < count && i / per_register < registers; ++i)
      regs[4 * (i / per_register) + i % per_register] = values[i];
    return device->SetPixelShaderConstantF(c->register_index, regs.data(), registers);
  }

  HRESULT SetVector(IDirect3DDevice9* device, D3DXHANDLE handle, const float* vector4) override {
    const ShaderConstant* c = Find(handle);
    if (!device || !c || !vector4 || c->register_set != D3DXRS_FLOAT4) return D3DERR_INVALIDCALL;
    // Only the first register is written, whatever register_count is, and this path has no hook.
    return device->SetPixelShaderConstantF(c->register_index, vector4, 1);
  }

private:
  // A handle is one of this table's name pointers, or a constant's name.
  const ShaderConstant* Find(D3DXHANDLE handle) const {
    if (!handle) return nullptr;
    // Pointer identity is checked over all constants before any string comparison, so a handle
    // returned by this table resolves to its own record. Any other string is then matched by its
    // contents.
    for (const auto& c : blob_.constants)
      if (c.name.c_str() == handle) return &c;
    for (const auto& c : blob_.constants)
      if (c.name == handle) return &c;
    return nullptr;
  }

  ParsedShaderBlob blob_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace

// *table is set to null before the hook and the parse, so every failure after the pointer check
// leaves the caller holding null.
HRESULT D3DXGetShaderConstantTable(const DWORD* function, ID3DXConstantTable** table) {
  if (!table) return D3DERR_INVALIDCALL;
  *table = nullptr;
  HRESULT hr;
  if (zrd3d::HookFails("D3DXGetShaderConstantTable", &hr)) return hr;
  ParsedShaderBlob blob;
  if (!zrd3d::ParsePixelShaderBlob(function, &blob)) return D3DERR_INVALIDCALL;
  *table = new ConstantTable(std::move(blob));
  return D3D_OK;
}
