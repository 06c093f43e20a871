// The device's GL programs: the vertex stage every draw shares, the
// fixed-function texture blend, and pixel shaders made from their blobs.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/d3d9/device.h"
#include "platform/d3d9/hooks.h"
#include "platform/d3d9/shader_blob.h"
#include "platform/win32/eventlog.h"

namespace zrd3d {

namespace {

// Pre-transformed positions: pixel centres at integer coordinates, row 0 of
// every target at GL row 0 (the window is flipped at Present).
const char kVertexShader[] =
    "#version 120\n"
    "attribute vec4 a_pos;\n"
    "attribute vec4 a_diffuse;\n"
    "attribute vec2 a_tex0, a_tex1, a_tex2, a_tex3, a_tex4, a_tex5, a_tex6, a_tex7;\n"
    "uniform vec2 zr_Target;\n"
    "varying vec4 zr_Diffuse;\n"
    "varying vec4 zr_TexCoord[8];\n"
    "void main() {\n"
    "  float w = a_pos.w != 0.0 ? 1.0 / a_pos.w : 1.0;\n"
    "  vec2 ndc = (a_pos.xy + 0.5) / zr_Target * 2.0 - 1.0;\n"
    "  gl_Position = vec4(ndc * w, (a_pos.z * 2.0 - 1.0) * w, w);\n"
    "  zr_Diffuse = a_diffuse;\n"
    "  zr_TexCoord[0] = vec4(a_tex0, 0.0, 1.0); zr_TexCoord[1] = vec4(a_tex1, 0.0, 1.0);\n"
    "  zr_TexCoord[2] = vec4(a_tex2, 0.0, 1.0); zr_TexCoord[3] = vec4(a_tex3, 0.0, 1.0);\n"
    "  zr_TexCoord[4] = vec4(a_tex4, 0.0, 1.0); zr_TexCoord[5] = vec4(a_tex5, 0.0, 1.0);\n"
    "  zr_TexCoord[6] = vec4(a_tex6, 0.0, 1.0); zr_TexCoord[7] = vec4(a_tex7, 0.0, 1.0);\n"
    "}\n";

// Two texture stages of the fixed-function blend.
const char kFixedFunction[] =
    "#version 120\n"
    "varying vec4 zr_Diffuse;\n"
    "varying vec4 zr_TexCoord[8];\n"
    "uniform sampler2D zr_S0, zr_S1;\n"
    "uniform int zr_Op[4];\n"   // colour 0, alpha 0, colour 1, alpha 1
    "uniform int zr_Arg[8];\n"  // per op: arg1, arg2
    "uniform int zr_Tc[2];\n"
    "uniform int zr_Has[2];\n"
    "uniform vec4 zr_Factor;\n"
    "vec4 pick(int a, vec4 t, vec4 c) {\n"
    "  if (a == 2) return t; if (a == 0) return zr_Diffuse; if (a == 3) return zr_Factor;\n"
    "  return c; }\n"
    "vec4 op(int o, vec4 x, vec4 y) {\n"
    "  if (o == 2) return x; if (o == 3) return y; if (o == 5) return min(2.0 * x * y, 1.0);\n"
    "  if (o == 6) return min(4.0 * x * y, 1.0); if (o == 7) return min(x + y, 1.0);\n"
    "  return x * y; }\n"
    "vec4 fetch(int s) {\n"
    "  vec2 uv = zr_Tc[s] == 0 ? zr_TexCoord[0].xy : zr_Tc[s] == 1 ? zr_TexCoord[1].xy :\n"
    "            zr_Tc[s] == 2 ? zr_TexCoord[2].xy : zr_TexCoord[3].xy;\n"
    "  if (zr_Has[s] == 0) return vec4(1.0);\n"
    "  return s == 0 ? texture2D(zr_S0, uv) : texture2D(zr_S1, uv); }\n"
    "void main() {\n"
    "  vec4 cur = zr_Diffuse;\n"
    "  for (int s = 0; s < 2; ++s) {\n"
    "    if (zr_Op[2 * s] == 1) break;\n"
    "    vec4 t = fetch(s);\n"
    "    vec4 c = op(zr_Op[2 * s], pick(zr_Arg[4 * s], t, cur), pick(zr_Arg[4 * s + 1], t, cur));\n"
    "    float a = zr_Op[2 * s + 1] == 1 ? cur.a :\n"
    "        op(zr_Op[2 * s + 1], pick(zr_Arg[4 * s + 2], t, cur), pick(zr_Arg[4 * s + 3], t, cur)).a;\n"
    "    cur = vec4(c.rgb, a);\n"
    "  }\n"
    "  gl_FragColor = cur;\n"
    "}\n";

// Indices into ff_loc_, in the same order as the names array in SetUpFixedFunction. zr_Target is
// declared only in the shared vertex stage, and the fixed-function program finds it there after
// linking.
enum { kFfOp, kFfArg, kFfTc, kFfHas, kFfS0, kFfS1, kFfTarget, kFfFactor };

// Compiles one shader stage and returns its name. On failure it returns 0, fills *log when log is
// given, and deletes the failed shader.
GLuint Compile(GLenum kind, const std::string& source, std::string* log) {
  GLuint s = glCreateShader(kind);
  const char* text = source.c_str();
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    // The zeroed buffer keeps the log terminated; a longer log is cut at 2047 characters.
    char buf[2048] = {};
    glGetShaderInfoLog(s, sizeof buf, nullptr, buf);
    if (log) *log = buf;
    glDeleteShader(s);
    return 0;
  }
  return s;
}

}  // namespace

bool DeviceImpl::SetUpPrograms() {
  std::string log;
  // The vertex stage is compiled once and kept. Every program that LinkProgram makes attaches this
  // same shader, so it must exist before any link.
  vertex_shader_ = Compile(GL_VERTEX_SHADER, kVertexShader, &log);
  if (!vertex_shader_) {
    OutputDebugString(("d3d9: vertex stage: " + log + "\n").c_str());
    return false;
  }
  return SetUpFixedFunction();
}

GLuint DeviceImpl::LinkProgram(const std::string& fragment, std::string* log) {
  GLuint fs = Compile(GL_FRAGMENT_SHADER, fragment, log);
  if (!fs) return 0;
  GLuint p = glCreateProgram();
  // Only the fragment stage differs between programs.
  glAttachShader(p, vertex_shader_);
  glAttachShader(p, fs);
  // Attribute locations are fixed before linking to match BindVertices: 0 position, 1 diffuse, and
  // 2 to 9 for coordinate sets 0 to 7.
  glBindAttribLocation(p, 0, "a_pos");
  glBindAttribLocation(p, 1, "a_diffuse");
  for (int i = 0; i < 8; ++i)
    glBindAttribLocation(p, 2 + i, ("a_tex" + std::to_string(i)).c_str());
  glLinkProgram(p);
  // Deleting the attached fragment shader only flags it; GL frees it together with the program.
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char buf[2048] = {};
    glGetProgramInfoLog(p, sizeof buf, nullptr, buf);
    if (log) *log = buf;
    glDeleteProgram(p);
    return 0;
  }
  return p;
}

bool DeviceImpl::SetUpFixedFunction() {
  std::string log;
  ff_program_ = LinkProgram(kFixedFunction, &log);
  if (!ff_program_) {
    OutputDebugString(("d3d9: fixed function: " + log + "\n").c_str());
    return false;
  }
  const char* names[] = {"zr_Op", "zr_Arg", "zr_Tc", "zr_Has", "zr_S0", "zr_S1", "zr_Target",
                         "zr_Factor"};
  // A location is -1 for any uniform the linker dropped, and GL ignores uniform calls at -1.
  for (int i = 0; i < 8; ++i) ff_loc_[i] = glGetUniformLocation(ff_program_, names[i]);
  // Uniform calls target the program in use, so it is bound briefly. The two samplers point at
  // units 0 and 1, where BindStages binds stages 0 and 1, and keep those values for the program's
  // lifetime.
  glUseProgram(ff_program_);
  glUniform1i(ff_loc_[kFfS0], 0);
  glUniform1i(ff_loc_[kFfS1], 1);
  glUseProgram(0);
  return true;
}

HRESULT DeviceImpl::CreatePixelShader(const DWORD* code, IDirect3DPixelShader9** shader) {
  HRESULT hr;
  if (HookFails("CreatePixelShader", &hr)) return hr;
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  ParsedShaderBlob blob;
  // The blob must parse, be at least version 2.0, and be no higher than the pixel shader version
  // the caps report.
  if (!ParsePixelShaderBlob(code, &blob)) return D3DERR_INVALIDCALL;
  D3DCAPS9 caps;
  FillCaps(&caps);
  if (blob.version < D3DPS_VERSION(2, 0) || blob.version > caps.PixelShaderVersion)
    return D3DERR_INVALIDCALL;
  Current cur(core_.get());
  std::string log;
  GLuint program = LinkProgram(FragmentSourceFor(blob), &log);
  if (!program) {
    OutputDebugString(("d3d9: pixel shader: " + log + "\n").c_str());
    return D3DERR_INVALIDCALL;
  }
  // The shader keeps its own copy of the blob's code, blob.words words long.
  auto* ps = new PixelShaderImpl(core_, this, std::vector<DWORD>(code, code + blob.words));
  ps->program = program;
  ps->loc_target = glGetUniformLocation(program, "zr_Target");
  // zr_C is the constant array. Its location is -1 when the program does not use it, and
  // UseProgram then skips the upload.
  ps->loc_constants = glGetUniformLocation(program, "zr_C");
  glUseProgram(program);
  // Each sampler in the blob's constant table is pointed at the unit of its register index, so
  // sampler N reads the texture of stage N.
  for (const auto& c : blob.constants) {
    if (c.register_set != D3DXRS_SAMPLER) continue;
    GLint loc = glGetUniformLocation(program, c.name.c_str());
    if (loc >= 0) glUniform1i(loc, static_cast<GLint>(c.register_index));
  }
  glUseProgram(0);
  *shader = ps;
  return D3D_OK;
}

void DeviceImpl::UseProgram(const TextureImpl& target) {
  const float target_size[2] = {static_cast<float>(target.width),
                                static_cast<float>(target.height)};
  // A set pixel shader runs with the target size and the whole constant array uploaded on each
  // draw. The shared vertex stage maps pixel x to (x + 0.5) / width * 2 - 1, so on a 640-wide
  // target x 0 lands at about -0.998.
  if (PixelShaderImpl* ps = state_.ps) {
    glUseProgram(ps->program);
    glUniform2fv(ps->loc_target, 1, target_size);
    if (ps->loc_constants >= 0)
      glUniform4fv(ps->loc_constants, D3D_MAX_PS_CONSTANTS, &state_.psc[0][0]);
  } else {
    // Without a pixel shader, the fixed-function program blends at most two stages.
    glUseProgram(ff_program_);
    GLint ops[4], args[8], tc[2], has[2];
    for (int s = 0; s < 2; ++s) {
      const DWORD* t = state_.tss[s];
      // Ops pass unchanged, so the shader's numeric cases follow D3DTOP numbering. D3DTOP_DISABLE
      // on a stage's colour ends the blend there; on its alpha it keeps the current alpha.
      ops[2 * s] = static_cast<GLint>(t[D3DTSS_COLOROP]);
      ops[2 * s + 1] = static_cast<GLint>(t[D3DTSS_ALPHAOP]);
      // Only the low four bits of each argument are kept, so modifier flags are dropped before the
      // shader picks a source.
      args[4 * s] = static_cast<GLint>(t[D3DTSS_COLORARG1] & 0xF);
      args[4 * s + 1] = static_cast<GLint>(t[D3DTSS_COLORARG2] & 0xF);
      args[4 * s + 2] = static_cast<GLint>(t[D3DTSS_ALPHAARG1] & 0xF);
      args[4 * s + 3] = static_cast<GLint>(t[D3DTSS_ALPHAARG2] & 0xF);
      // Only the low word is the coordinate index, and the shader can fetch only sets 0 to 3. So
      // 0x00010002 gives 2, and 5 gives 3.
      tc[s] = static_cast<GLint>(std::min<DWORD>(t[D3DTSS_TEXCOORDINDEX] & 0xFFFF, 3));
      // A stage with no texture reads as white in the shader.
      has[s] = state_.tex[s] ? 1 : 0;
    }
    glUniform1iv(ff_loc_[kFfOp], 4, ops);
    glUniform1iv(ff_loc_[kFfArg], 8, args);
    glUniform1iv(ff_loc_[kFfTc], 2, tc);
    glUniform1iv(ff_loc_[kFfHas], 2, has);
    glUniform2fv(ff_loc_[kFfTarget], 1, target_size);
    float factor[4];
    // The texture factor goes from packed D3DCOLOR to four floats for the shader.
    ColorOf(state_.rs[D3DRS_TEXTUREFACTOR], factor);
    glUniform4fv(ff_loc_[kFfFactor], 1, factor);
  }
}

}  // namespace zrd3d
