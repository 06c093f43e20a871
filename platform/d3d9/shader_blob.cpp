/*
 * Writes and reads the word blob that carries a pixel shader's version, constant table and GLSL
 * source, and turns a parsed blob into the fragment source that gets compiled. MakePixelShaderBlob
 * appends the header, one record per constant, the source and the end token, then patches the
 * total word count into word 2. ParsePixelShaderBlob walks the same layout, checking each read
 * against that count and the end token, and fills its output only for a well-formed blob.
 * FragmentSourceFor prepends declarations and macros for the parsed constants to the source.
 */
#include "platform/d3d9/shader_blob.h"

#include <cstring>

namespace zrd3d {

ShaderConstant SamplerConstant(const std::string& name, UINT stage) {
  ShaderConstant c;
  c.name = name;
  // The sampler's register index is its stage, so the sampler is bound to that stage.
  c.register_set = D3DXRS_SAMPLER;
  c.register_index = stage;
  c.register_count = 1;
  c.parameter_class = D3DXPC_OBJECT;
  c.type = D3DXPT_SAMPLER2D;
  return c;
}

ShaderConstant FloatArrayConstant(const std::string& name, UINT first, UINT count) {
  ShaderConstant c;
  c.name = name;
  c.register_index = first;
  c.register_count = count;
  // elements above 1 makes FragmentSourceFor emit the indexed macro form.
  c.elements = count;
  return c;
}

ShaderConstant VectorConstant(const std::string& name, UINT reg) {
  ShaderConstant c;
  c.name = name;
  c.register_index = reg;
  c.parameter_class = D3DXPC_VECTOR;
  // Vector class makes FragmentSourceFor's macro give the whole zr_C register.
  c.columns = 4;
  return c;
}

namespace {
void PutString(std::vector<DWORD>* out, const std::string& s) {
  // The NUL is counted and the length rounded up to whole words: "abc" takes 1 word and "abcd"
  // takes 2. The zero-filled resize supplies the NUL and the padding.
  size_t words = (s.size() + 1 + 3) / 4;
  size_t at = out->size();
  out->resize(at + words, 0);
  std::memcpy(out->data() + at, s.c_str(), s.size());
}
DWORD FloatBits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}
}  // namespace

std::vector<DWORD> MakePixelShaderBlob(DWORD version, const std::vector<ShaderConstant>& constants,
                                       const std::string& glsl) {
  std::vector<DWORD> out = {version, kShaderBlobMagic, 0, static_cast<DWORD>(constants.size())};
  for (const auto& c : constants) {
    out.push_back(static_cast<DWORD>(c.name.size() + 1));
    out.push_back(c.register_set);
    out.push_back(c.register_index);
    out.push_back(c.register_count);
    out.push_back(c.parameter_class);
    out.push_back(c.type);
    out.push_back(c.rows);
    out.push_back(c.columns);
    out.push_back(c.elements);
    out.push_back(static_cast<DWORD>(c.defaults.size()));
    PutString(&out, c.name);
    for (float f : c.defaults) out.push_back(FloatBits(f));
  }
  out.push_back(static_cast<DWORD>(glsl.size() + 1));
  PutString(&out, glsl);
  out.push_back(kShaderBlobEnd);
  // The total includes the end token, so the reader finds the end token at total - 1.
  out[2] = static_cast<DWORD>(out.size());
  return out;
}

bool ParsePixelShaderBlob(const DWORD* code, ParsedShaderBlob* out) {
  if (!code || out == nullptr) return false;
  // The top 16 bits of the version token must all be set.
  if ((code[0] & 0xFFFF0000u) != 0xFFFF0000u || code[1] != kShaderBlobMagic) return false;
  const size_t total = code[2];
  // Seven words is the least a blob can have: four header words, the source length, one source
  // word and the end token. code must hold at least total words, because code[total - 1] is read
  // here.
  if (total < 7 || total > (64u << 20) || code[total - 1] != kShaderBlobEnd) return false;
  size_t at = 3;
  // True when n more words fit before the end token.
  auto need = [&](size_t n) { return at + n <= total - 1; };
  auto read_string = [&](size_t bytes, std::string* s) {
    size_t words = (bytes + 3) / 4;
    if (bytes == 0 || !need(words)) return false;
    const char* p = reinterpret_cast<const char*>(code + at);
    // The length includes the NUL, which must be the last byte; this is why a length of 0 is
    // refused.
    if (p[bytes - 1] != '\0') return false;
    s->assign(p, bytes - 1);
    at += words;
    return true;
  };
  ParsedShaderBlob blob;
  blob.version = code[0];
  blob.words = total;
  if (!need(1)) return false;
  const DWORD count = code[at++];
  if (count > 256) return false;
  for (DWORD i = 0; i < count; ++i) {
    if (!need(10)) return false;
    ShaderConstant c;
    const DWORD name_bytes = code[at];
    c.register_set = static_cast<D3DXREGISTER_SET>(code[at + 1]);
    c.register_index = code[at + 2];
    c.register_count = code[at + 3];
    c.parameter_class = static_cast<D3DXPARAMETER_CLASS>(code[at + 4]);
    c.type = static_cast<D3DXPARAMETER_TYPE>(code[at + 5]);
    c.rows = code[at + 6];
    c.columns = code[at + 7];
    c.elements = code[at + 8];
    const DWORD defaults = code[at + 9];
    at += 10;
    // Every register set, samplers included, must fit inside the D3D_MAX_PS_CONSTANTS registers.
    if (c.register_set > D3DXRS_SAMPLER || c.register_count == 0 ||
        c.register_index + c.register_count > D3D_MAX_PS_CONSTANTS)
      return false;
    if (!read_string(name_bytes, &c.name) || c.name.empty()) return false;
    // At most four default floats per register, so a 2-register constant takes up to 8.
    if (defaults > 4 * c.register_count || !need(defaults)) return false;
    for (DWORD k = 0; k < defaults; ++k) {
      float f;
      std::memcpy(&f, code + at + k, 4);
      c.defaults.push_back(f);
    }
    at += defaults;
    blob.constants.push_back(std::move(c));
  }
  if (!need(1)) return false;
  const DWORD source_bytes = code[at++];
  if (!read_string(source_bytes, &blob.glsl)) return false;
  // The source must end exactly before the end token; any extra words fail the parse.
  if (at != total - 1) return false;
  *out = std::move(blob);
  return true;
}

std::string FragmentSourceFor(const ParsedShaderBlob& blob) {
  std::string s =
      "#version 120\n"
      "varying vec4 zr_Diffuse;\n"
      "varying vec4 zr_TexCoord[8];\n"
      "uniform vec4 zr_C[224];\n";
  for (const auto& c : blob.constants) {
    const std::string reg = std::to_string(c.register_index);
    if (c.register_set == D3DXRS_SAMPLER) {
      s += "uniform sampler2D " + c.name + ";\n";
    } else if (c.register_set == D3DXRS_FLOAT4) {
      // Arrays become a macro taking an index, scalars read .x and other classes get the whole
      // vec4. Register sets other than samplers and float4 get no declaration.
      if (c.elements > 1)
        s += "#define " + c.name + "(i) (zr_C[" + reg + " + (i)].x)\n";
      else if (c.parameter_class == D3DXPC_SCALAR)
        s += "#define " + c.name + " (zr_C[" + reg + "].x)\n";
      else
        s += "#define " + c.name + " (zr_C[" + reg + "])\n";
    }
  }
  // Makes compiler line numbers count from the blob's own source, not from the prelude.
  s += "#line 1\n";
  s += blob.glsl;
  s += "\n";
  return s;
}

}  // namespace zrd3d
