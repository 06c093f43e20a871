#pragma once
// Pixel-shader code as this layer carries it: a version token, a constant table
// and GLSL source, in one array of 32-bit words that CreatePixelShader and
// D3DXGetShaderConstantTable both read.
//
// Word layout: [0] version token (D3DPS_VERSION(3,0) or (2,0)); [1] "ZRPS"
// (0x5350525A); [2] total number of words; [3] number of constants; each
// constant: name length in bytes with its NUL, register set, register index,
// register count, class, type, rows, columns, elements, number of default
// floats, the name padded to whole words, the default floats; then the source
// length in bytes and the source padded to whole words; last the end token
// 0x0000FFFF.
//
// GLSL conventions for the source (GLSL 1.20, fragment stage). The layer puts a
// prelude before it that declares:
//   varying vec4 zr_Diffuse;           // vertex colour, (r, g, b, a) in 0..1
//   varying vec4 zr_TexCoord[8];       // coordinate sets 0..7 in .xy
//   uniform vec4 zr_C[224];            // the float registers c0..c223
//   uniform sampler2D <name>;          // each sampler constant, bound to its
//                                      // register index (sampler stage)
//   #define <name> zr_C[r].x           // a float scalar at register r
//   #define <name> zr_C[r]             // a float vector at register r
//   #define <name>(i) zr_C[r + (i)].x  // a float array from register r
// The source defines void main() and writes gl_FragColor. Samplers of unset
// stages read (0, 0, 0, 1); L8 textures read (L, L, L, 1).
#include <string>
#include <vector>

#include "platform/d3d9/d3dx9.h"

namespace zrd3d {

struct ShaderConstant {
  std::string name;
  D3DXREGISTER_SET register_set = D3DXRS_FLOAT4;
  UINT register_index = 0;
  UINT register_count = 1;
  D3DXPARAMETER_CLASS parameter_class = D3DXPC_SCALAR;
  D3DXPARAMETER_TYPE type = D3DXPT_FLOAT;
  UINT rows = 1;
  UINT columns = 1;
  UINT elements = 1;
  std::vector<float> defaults;  // empty: no default; else 4 floats per register
};

// A 2D sampler bound to stage `stage`.
ShaderConstant SamplerConstant(const std::string& name, UINT stage);
// A float array of `count` elements in registers first .. first + count - 1.
ShaderConstant FloatArrayConstant(const std::string& name, UINT first, UINT count);
// A float4 vector in one register.
ShaderConstant VectorConstant(const std::string& name, UINT reg);

constexpr DWORD kShaderBlobMagic = 0x5350525A;
constexpr DWORD kShaderBlobEnd = 0x0000FFFF;

std::vector<DWORD> MakePixelShaderBlob(DWORD version, const std::vector<ShaderConstant>& constants,
                                       const std::string& glsl);

// A blob read back; false when the words are not a well-formed blob.
struct ParsedShaderBlob {
  DWORD version = 0;
  std::vector<ShaderConstant> constants;
  std::string glsl;
  size_t words = 0;
};
bool ParsePixelShaderBlob(const DWORD* code, ParsedShaderBlob* out);

// The complete fragment source the layer compiles for a parsed blob.
std::string FragmentSourceFor(const ParsedShaderBlob& blob);

}  // namespace zrd3d
