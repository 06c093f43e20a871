/*
 * Builds the compiled pixel-shader code for the three colour conversions from source text and a
 * list of constants, once per shader model. Each ShaderCode function keeps two lazily built blobs,
 * one for model 3.0 and one for 2.0, and returns a pointer into the one asked for. The constant
 * lists give each sampler its register, which CPixelShader later reads back from the constant
 * table as the sampler stage.
 */
#include "media/d3d/shader_code.h"

#include <vector>

#include "media/d3d/d3d_vr_interface.h"
#include "platform/d3d9/shader_blob.h"
#include "platform/win32/never_destroyed.h"

namespace {

// BT.601 studio range with the offsets folded in; the target clamps to 0..1.
constexpr char kYuv420Source[] = R"(
void main() {
  float y = texture2D(YTextue, zr_TexCoord[0].xy).r;
  float u = texture2D(UTextue, zr_TexCoord[1].xy).r;
  float v = texture2D(VTextue, zr_TexCoord[2].xy).r;
  float r = 1.164383 * y + 1.596027 * v - 0.874202;
  float g = 1.164383 * y - 0.391762 * u - 0.812968 * v + 0.531668;
  float b = 1.164383 * y + 2.017232 * u - 1.085631;
  gl_FragColor = vec4(r, g, b, 1.0);
}
)";

// S(k) samples the packed row at the offset YUV_dx(k); a parity at or below 0.5 takes u and v
// straight from samples 5 and 2, otherwise each comes from a four-tap filter whose weights 0.5625,
// 0.5625, -0.0625 and -0.0625 sum to 1, plus half a step of rounding.
constexpr char kYuv422Source[] = R"(
float S(int k) {
  return texture2D(YUVTextue, vec2(zr_TexCoord[0].x + YUV_dx(k), zr_TexCoord[0].y)).r;
}
void main() {
  float y = S(0);
  float p = texture2D(ParityTextue, zr_TexCoord[1].xy).r;
  float u;
  float v;
  if (p <= 0.5) {
    u = S(5);
    v = S(2);
  } else {
    u = 0.5625 * (S(1) + S(2)) - 0.0625 * (S(3) + S(4)) + 0.5 / 255.0;
    v = 0.5625 * (S(5) + S(6)) - 0.0625 * (S(7) + S(8)) + 0.5 / 255.0;
  }
  float r = 1.164383 * y + 1.596027 * v - 0.874202;
  float g = 1.164383 * y - 0.391762 * u - 0.812968 * v + 0.531668;
  float b = 1.164383 * y + 2.017232 * u - 1.085631;
  gl_FragColor = vec4(r, g, b, 1.0);
}
)";

// Red, green and blue are three reads of one channel at the offsets RGB_dx(0), RGB_dx(1) and
// RGB_dx(2).
constexpr char kRgb24Source[] = R"(
void main() {
  vec2 t = zr_TexCoord[0].xy;
  float r = texture2D(ColorTextue, vec2(t.x + RGB_dx(0), t.y)).r;
  float g = texture2D(ColorTextue, vec2(t.x + RGB_dx(1), t.y)).r;
  float b = texture2D(ColorTextue, vec2(t.x + RGB_dx(2), t.y)).r;
  gl_FragColor = vec4(r, g, b, 1.0);
}
)";

// Registers 0, 1 and 2 become the Y, U and V stages returned by CShader_YUV420.
std::vector<zrd3d::ShaderConstant> Yuv420Constants() {
  return {zrd3d::SamplerConstant("YTextue", 0), zrd3d::SamplerConstant("UTextue", 1),
          zrd3d::SamplerConstant("VTextue", 2)};
}

std::vector<zrd3d::ShaderConstant> Yuv422Constants() {
  // The source reads YUV_dx(0) to YUV_dx(8), nine values.
  return {zrd3d::SamplerConstant("YUVTextue", 0), zrd3d::SamplerConstant("ParityTextue", 1),
          zrd3d::FloatArrayConstant("YUV_dx", 0, 9)};
}

std::vector<zrd3d::ShaderConstant> Rgb24Constants() {
  return {zrd3d::SamplerConstant("ColorTextue", 0), zrd3d::FloatArrayConstant("RGB_dx", 0, 3)};
}

using Blob = const std::vector<DWORD>;

}  // namespace

// Both models carry the same program; only the version token differs. Each
// shader's code is kept at exit while a manager may still compile it.
const DWORD* ShaderCodeYuv420(bool ps30) {
  // Both blobs are built on the first call whichever model is asked for; function-local statics
  // are initialised once even under concurrent calls.
  static DestroyedUnlessInUse<Blob> v3(
      zrd3d::MakePixelShaderBlob(D3DPS_VERSION(3, 0), Yuv420Constants(), kYuv420Source));
  static DestroyedUnlessInUse<Blob> v2(
      zrd3d::MakePixelShaderBlob(D3DPS_VERSION(2, 0), Yuv420Constants(), kYuv420Source));
  // The pointer refers to the static vector's storage and stays usable while that vector is kept.
  return ps30 ? v3->data() : v2->data();
}

const DWORD* ShaderCodeYuv422(bool ps30) {
  static DestroyedUnlessInUse<Blob> v3(
      zrd3d::MakePixelShaderBlob(D3DPS_VERSION(3, 0), Yuv422Constants(), kYuv422Source));
  static DestroyedUnlessInUse<Blob> v2(
      zrd3d::MakePixelShaderBlob(D3DPS_VERSION(2, 0), Yuv422Constants(), kYuv422Source));
  return ps30 ? v3->data() : v2->data();
}

const DWORD* ShaderCodeRgb24(bool ps30) {
  static DestroyedUnlessInUse<Blob> v3(
      zrd3d::MakePixelShaderBlob(D3DPS_VERSION(3, 0), Rgb24Constants(), kRgb24Source));
  static DestroyedUnlessInUse<Blob> v2(
      zrd3d::MakePixelShaderBlob(D3DPS_VERSION(2, 0), Rgb24Constants(), kRgb24Source));
  return ps30 ? v3->data() : v2->data();
}
