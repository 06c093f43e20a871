/*
 * Checks the default adapter's capabilities and texture formats against what the renderer needs,
 * running every check even after one fails so each missing feature gets its message traced.
 */
#include "media/d3d/d3d_caps_check.h"

#include "platform/win32/eventlog.h"
#include "sdk/runtime/trace.h"

namespace {

// Collects check results: a failed requirement traces its message and clears the shared flag
// without stopping later checks.
class CapsCheck {
public:
  CapsCheck(IDirect3D9* d3d, D3DFORMAT display) : d3d_(d3d), display_(display) {}

  void Require(bool ok, const char* message) {
    if (ok) return;
    zr_trace("%s", message);
    ok_ = false;
  }
  // Asks whether a texture of this usage and format can be made on the HAL device while the
  // display uses the current mode's format.
  bool Format(DWORD usage, D3DFORMAT format) const {
    return SUCCEEDED(d3d_->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, display_, usage,
                                             D3DRTYPE_TEXTURE, format));
  }
  bool ok() const { return ok_; }

private:
  IDirect3D9* d3d_;
  D3DFORMAT display_;
  bool ok_ = true;
};

}  // namespace

bool CheckD3DCaps(IDirect3D9* d3d, const D3DCAPS9& caps) {
  D3DDISPLAYMODE mode = {};
  // Without the display mode no format check can be asked, so this returns false before any
  // message.
  if (FAILED(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode))) return false;
  CapsCheck check(d3d, mode.Format);
  const D3DFORMAT display = mode.Format;
  check.Require(caps.MaxTextureBlendStages >= 4, "支持的纹理混合层太少！");
  check.Require(caps.MaxSimultaneousTextures >= 2, "支持的纹理流水层太少！");
  check.Require(check.Format(D3DUSAGE_RENDERTARGET, display), "不支持RENDERTARGET纹理格式");
  if (!(caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP)) {
    check.Require(false, "不支持立方纹理！");
    check.Require(false, "不支持立方纹理！");
  }
  check.Require(check.Format(D3DUSAGE_RENDERTARGET, display), "不支持RENDERTARGET纹理格式");
  check.Require((caps.TextureOpCaps & D3DTEXOPCAPS_DOTPRODUCT3) != 0, "不支持DOT3内积纹理混合！");
  check.Require((caps.SrcBlendCaps & D3DPBLENDCAPS_DESTCOLOR) != 0, "不支持源COLOR多重纹理混合！");
  check.Require((caps.DestBlendCaps & D3DPBLENDCAPS_SRCCOLOR) != 0,
                "不支持目的COLOR多重纹理混合！");
  // The low 16 bits hold the shader major and minor version; any nonzero value passes.
  check.Require((caps.PixelShaderVersion & 0xFFFF) != 0, "不支持Pixel Shader！");
  check.Require(check.Format(D3DUSAGE_RENDERTARGET, D3DFMT_G16R16F) &&
                    check.Format(D3DUSAGE_RENDERTARGET, D3DFMT_A16B16G16R16F),
                "不支持FP16半精度浮点纹理（HDR）！");
  check.Require(check.Format(D3DUSAGE_RENDERTARGET, D3DFMT_R32F) &&
                    check.Format(D3DUSAGE_RENDERTARGET, D3DFMT_A32B32G32R32F),
                "不支持FP32全精度浮点纹理（HDR）！");
  // Vertex texture fetch is queried per format with the query usage flag.
  check.Require(check.Format(D3DUSAGE_QUERY_VERTEXTEXTURE, D3DFMT_R32F) &&
                    check.Format(D3DUSAGE_QUERY_VERTEXTEXTURE, D3DFMT_A32B32G32R32F),
                "不支持顶点纹理取样（VTF）！");
  check.Require(check.Format(D3DUSAGE_DYNAMIC, display), "不支持动态纹理格式");
  return check.ok();
}
