#include "platform/d3d9/device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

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

enum { kFfOp, kFfArg, kFfTc, kFfHas, kFfS0, kFfS1, kFfTarget, kFfFactor };

GLenum BlendOf(DWORD b) {
  switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    default: return GL_ONE;
  }
}

GLenum CompareOf(DWORD c) {
  switch (c) {
    case D3DCMP_NEVER: return GL_NEVER;
    case D3DCMP_LESS: return GL_LESS;
    case D3DCMP_EQUAL: return GL_EQUAL;
    case D3DCMP_LESSEQUAL: return GL_LEQUAL;
    case D3DCMP_GREATER: return GL_GREATER;
    case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
    default: return GL_ALWAYS;
  }
}

GLint WrapOf(DWORD a) {
  switch (a) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    default: return GL_REPEAT;
  }
}

void ColorOf(D3DCOLOR c, float out[4]) {
  out[0] = ((c >> 16) & 0xFF) / 255.0f;
  out[1] = ((c >> 8) & 0xFF) / 255.0f;
  out[2] = (c & 0xFF) / 255.0f;
  out[3] = ((c >> 24) & 0xFF) / 255.0f;
}

GLuint Compile(GLenum kind, const std::string& source, std::string* log) {
  GLuint s = glCreateShader(kind);
  const char* text = source.c_str();
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char buf[2048] = {};
    glGetShaderInfoLog(s, sizeof buf, nullptr, buf);
    if (log) *log = buf;
    glDeleteShader(s);
    return 0;
  }
  return s;
}

}  // namespace

DeviceImpl::DeviceImpl(IDirect3D9* d3d, std::shared_ptr<Core> core,
                       const D3DPRESENT_PARAMETERS& pp, const D3DDEVICE_CREATION_PARAMETERS& cp)
    : d3d_(d3d), core_(std::move(core)), pp_(pp), cp_(cp) {
  d3d_->AddRef();
  std::memset(&state_, 0, sizeof state_);
}

DeviceImpl::~DeviceImpl() {
  {
    Current cur(core_.get());
    UnbindAll();
    if (recording_) recording_->Release();
    DropBackBuffer();
    if (ff_program_) glDeleteProgram(ff_program_);
    if (vertex_shader_) glDeleteShader(vertex_shader_);
  }
  d3d_->Release();
}

ULONG DeviceImpl::Release() {
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

bool DeviceImpl::Init() {
  Current cur(core_.get());
  if (!cur.ok()) return false;
  std::string log;
  vertex_shader_ = Compile(GL_VERTEX_SHADER, kVertexShader, &log);
  if (!vertex_shader_) {
    OutputDebugString(("d3d9: vertex stage: " + log + "\n").c_str());
    return false;
  }
  if (!SetUpFixedFunction() || !MakeBackBuffer()) return false;
  DefaultStates();
  glFrontFace(GL_CCW);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_DITHER);
  auto fn = reinterpret_cast<void (*)(Display*, GLXDrawable, int)>(
      glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")));
  if (fn && strstr(glXQueryExtensionsString(core_->dpy, DefaultScreen(core_->dpy)),
                   "GLX_EXT_swap_control")) {
    fn(core_->dpy, core_->window,
       pp_.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
  }
  return true;
}

GLuint DeviceImpl::LinkProgram(const std::string& fragment, std::string* log) {
  GLuint fs = Compile(GL_FRAGMENT_SHADER, fragment, log);
  if (!fs) return 0;
  GLuint p = glCreateProgram();
  glAttachShader(p, vertex_shader_);
  glAttachShader(p, fs);
  glBindAttribLocation(p, 0, "a_pos");
  glBindAttribLocation(p, 1, "a_diffuse");
  for (int i = 0; i < 8; ++i)
    glBindAttribLocation(p, 2 + i, ("a_tex" + std::to_string(i)).c_str());
  glLinkProgram(p);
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
  for (int i = 0; i < 8; ++i) ff_loc_[i] = glGetUniformLocation(ff_program_, names[i]);
  glUseProgram(ff_program_);
  glUniform1i(ff_loc_[kFfS0], 0);
  glUniform1i(ff_loc_[kFfS1], 1);
  glUseProgram(0);
  return true;
}

bool DeviceImpl::MakeBackBuffer() {
  D3DFORMAT fmt = pp_.BackBufferFormat == D3DFMT_UNKNOWN ? D3DFMT_X8R8G8B8 : pp_.BackBufferFormat;
  back_texture_ = new TextureImpl(core_, this, pp_.BackBufferWidth, pp_.BackBufferHeight,
                                  D3DUSAGE_RENDERTARGET, fmt, D3DPOOL_DEFAULT, false);
  if (!back_texture_->Init() || !back_texture_->Framebuffer()) {
    back_texture_->Release();
    back_texture_ = nullptr;
    return false;
  }
  back_surface_ = new SurfaceImpl(back_texture_);
  back_surface_->MakeInternal();
  back_texture_->MakeInternal();
  BindTarget(back_surface_);
  glBindFramebuffer(GL_FRAMEBUFFER, back_texture_->fbo);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  return true;
}

void DeviceImpl::DropBackBuffer() {
  BindTarget(nullptr);
  if (back_surface_) back_surface_->Drop();
  if (back_texture_) back_texture_->Drop();
  back_surface_ = nullptr;
  back_texture_ = nullptr;
}

void DeviceImpl::DefaultStates() {
  DeviceState& s = state_;
  std::memset(s.rs, 0, sizeof s.rs);
  s.rs[D3DRS_ZENABLE] = pp_.EnableAutoDepthStencil ? TRUE : FALSE;
  s.rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  s.rs[D3DRS_SHADEMODE] = 2;
  s.rs[D3DRS_ZWRITEENABLE] = TRUE;
  s.rs[D3DRS_LASTPIXEL] = TRUE;
  s.rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  s.rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  s.rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  s.rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  s.rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  s.rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
  s.rs[D3DRS_CLIPPING] = TRUE;
  s.rs[D3DRS_LIGHTING] = TRUE;
  s.rs[D3DRS_COLORWRITEENABLE] = 0xF;
  s.rs[D3DRS_BLENDOP] = 1;
  for (UINT i = 0; i < D3D_MAX_STAGES; ++i) {
    std::memset(s.tss[i], 0, sizeof s.tss[i]);
    s.tss[i][D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    s.tss[i][D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    s.tss[i][D3DTSS_COLORARG2] = D3DTA_CURRENT;
    s.tss[i][D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    s.tss[i][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    s.tss[i][D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    s.tss[i][D3DTSS_TEXCOORDINDEX] = i;
    s.tss[i][D3DTSS_RESULTARG] = D3DTA_CURRENT;
    std::memset(s.ss[i], 0, sizeof s.ss[i]);
    s.ss[i][D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
    s.ss[i][D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
    s.ss[i][D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    s.ss[i][D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
    s.ss[i][D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    s.ss[i][D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
  }
  s.fvf = 0;
  s.stream_offset = s.stream_stride = 0;
  std::memset(s.psc, 0, sizeof s.psc);
}

void DeviceImpl::BindTexture(DWORD stage, TextureImpl* t) {
  if (t) t->Hold();
  if (state_.tex[stage]) state_.tex[stage]->Drop();
  state_.tex[stage] = t;
}

void DeviceImpl::BindTarget(SurfaceImpl* s) {
  if (s) s->Hold();
  if (target_) target_->Drop();
  target_ = s;
}

void DeviceImpl::UnbindAll() {
  for (UINT i = 0; i < D3D_MAX_STAGES; ++i) BindTexture(i, nullptr);
  if (state_.ps) state_.ps->Drop();
  state_.ps = nullptr;
  if (state_.stream) state_.stream->Drop();
  state_.stream = nullptr;
}

TextureImpl* DeviceImpl::TargetTexture() const { return target_ ? target_->texture : nullptr; }

// ---- device queries ----

HRESULT DeviceImpl::TestCooperativeLevel() {
  HRESULT hr;
  if (HookFails("TestCooperativeLevel", &hr)) return hr;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  if (core_->lost == LostState::kLost) {
    if (core_->lost_checks > 0) {
      --core_->lost_checks;
      return D3DERR_DEVICELOST;
    }
    core_->lost = LostState::kNotReset;
  }
  return core_->lost == LostState::kNotReset ? D3DERR_DEVICENOTRESET : D3D_OK;
}

HRESULT DeviceImpl::GetDirect3D(IDirect3D9** d3d) {
  if (!d3d) return D3DERR_INVALIDCALL;
  d3d_->AddRef();
  *d3d = d3d_;
  return D3D_OK;
}

HRESULT DeviceImpl::GetDeviceCaps(D3DCAPS9* caps) {
  HRESULT hr;
  if (HookFails("GetDeviceCaps", &hr)) return hr;
  if (!caps) return D3DERR_INVALIDCALL;
  FillCaps(caps);
  return D3D_OK;
}

HRESULT DeviceImpl::GetDisplayMode(UINT, D3DDISPLAYMODE* mode) {
  return d3d_->GetAdapterDisplayMode(0, mode);
}

HRESULT DeviceImpl::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) {
  if (!params) return D3DERR_INVALIDCALL;
  *params = cp_;
  return D3D_OK;
}

HRESULT DeviceImpl::Reset(D3DPRESENT_PARAMETERS* params) {
  HRESULT hr;
  if (HookFails("Reset", &hr)) return hr;
  if (!params || !params->Windowed) return D3DERR_INVALIDCALL;
  Current cur(core_.get());
  if (recording_) return D3DERR_INVALIDCALL;
  UnbindAll();
  if (core_->live_default.load() > 0) return D3DERR_INVALIDCALL;
  D3DPRESENT_PARAMETERS pp = *params;
  if (pp.BackBufferWidth == 0 || pp.BackBufferHeight == 0) {
    XWindowAttributes wa;
    if (!XGetWindowAttributes(core_->dpy, core_->window, &wa)) return D3DERR_INVALIDCALL;
    if (pp.BackBufferWidth == 0) pp.BackBufferWidth = static_cast<UINT>(wa.width);
    if (pp.BackBufferHeight == 0) pp.BackBufferHeight = static_cast<UINT>(wa.height);
  }
  D3DPRESENT_PARAMETERS old = pp_;
  pp_ = pp;
  DropBackBuffer();
  if (!MakeBackBuffer()) {
    pp_ = old;
    MakeBackBuffer();
    return D3DERR_INVALIDCALL;
  }
  *params = pp;
  DefaultStates();
  in_scene_ = false;
  core_->lost = LostState::kNone;
  core_->lost_checks = 0;
  return D3D_OK;
}

HRESULT DeviceImpl::Present(const RECT* source, const RECT* dest, HWND override_window,
                            const void* dirty) {
  HRESULT hr;
  if (HookFails("Present", &hr)) return hr;
  if (source || dest || override_window || dirty) return D3DERR_INVALIDCALL;
  Current cur(core_.get());
  if (Lost()) return D3DERR_DEVICELOST;
  XWindowAttributes wa;
  TakeXErrors(core_->dpy);
  if (!cur.ok() || !XGetWindowAttributes(core_->dpy, core_->window, &wa) ||
      TakeXErrors(core_->dpy)) {
    core_->lost = LostState::kLost;
    return D3DERR_DEVICELOST;
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, back_texture_->fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  const bool same = static_cast<UINT>(wa.width) == pp_.BackBufferWidth &&
                    static_cast<UINT>(wa.height) == pp_.BackBufferHeight;
  glBlitFramebuffer(0, 0, pp_.BackBufferWidth, pp_.BackBufferHeight, 0, wa.height, wa.width, 0,
                    GL_COLOR_BUFFER_BIT, same ? GL_NEAREST : GL_LINEAR);
  glXSwapBuffers(core_->dpy, core_->window);
  XSync(core_->dpy, False);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return D3D_OK;
}

HRESULT DeviceImpl::GetBackBuffer(UINT swap_chain, UINT index, D3DBACKBUFFER_TYPE,
                                  IDirect3DSurface9** surface) {
  if (swap_chain != 0 || index != 0 || !surface || !back_surface_) return D3DERR_INVALIDCALL;
  back_surface_->AppAddRef();
  *surface = back_surface_;
  return D3D_OK;
}

// ---- resources ----

HRESULT DeviceImpl::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                  D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture,
                                  HANDLE* shared) {
  HRESULT hr;
  if (HookFails("CreateTexture", &hr)) return hr;
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  if (width == 0 || height == 0 || levels > 1 || shared) return D3DERR_INVALIDCALL;
  const FormatInfo* info = FindFormat(format);
  if (!info) return D3DERR_INVALIDCALL;
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC)) && pool != D3DPOOL_DEFAULT)
    return D3DERR_INVALIDCALL;
  if (width > static_cast<UINT>(Adapter().max_texture) ||
      height > static_cast<UINT>(Adapter().max_texture))
    return D3DERR_INVALIDCALL;
  Current cur(core_.get());
  auto* t = new TextureImpl(core_, this, width, height, usage, format, pool, true);
  if (!t->Init()) {
    t->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  *texture = t;
  return D3D_OK;
}

HRESULT DeviceImpl::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer9** buffer, HANDLE* shared) {
  HRESULT hr;
  if (HookFails("CreateVertexBuffer", &hr)) return hr;
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  if (length == 0 || shared || length > (64u << 20)) return D3DERR_INVALIDCALL;
  *buffer = new VertexBufferImpl(core_, this, length, usage, fvf, pool);
  return D3D_OK;
}

HRESULT DeviceImpl::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                                D3DPOOL pool, IDirect3DSurface9** surface,
                                                HANDLE* shared) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  IDirect3DTexture9* t = nullptr;
  HRESULT hr = CreateTexture(width, height, 1, 0, format, pool, &t, shared);
  if (FAILED(hr)) return hr;
  auto* s = new SurfaceImpl(static_cast<TextureImpl*>(t));
  t->Release();
  *surface = s;
  return D3D_OK;
}

HRESULT DeviceImpl::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) {
  HRESULT hr;
  if (HookFails("UpdateTexture", &hr)) return hr;
  TextureImpl* src = AsTexture(source);
  TextureImpl* dst = AsTexture(dest);
  if (!src || !dst || src->pool != D3DPOOL_SYSTEMMEM || dst->pool != D3DPOOL_DEFAULT ||
      src->width != dst->width || src->height != dst->height || src->format != dst->format)
    return D3DERR_INVALIDCALL;
  Current cur(core_.get());
  if (!dst->cpu.empty()) {
    for (UINT y = 0; y < src->height; ++y)
      std::memcpy(dst->cpu.data() + static_cast<size_t>(y) * dst->pitch,
                  src->cpu.data() + static_cast<size_t>(y) * src->pitch,
                  static_cast<size_t>(src->width) * src->info->bytes);
    dst->Upload();
  } else {
    std::swap(dst->cpu, src->cpu);
    std::swap(dst->pitch, src->pitch);
    dst->Upload();
    std::swap(dst->cpu, src->cpu);
    std::swap(dst->pitch, src->pitch);
  }
  return D3D_OK;
}

HRESULT DeviceImpl::GetRenderTargetData(IDirect3DSurface9* render_target,
                                        IDirect3DSurface9* dest) {
  HRESULT hr;
  if (HookFails("GetRenderTargetData", &hr)) return hr;
  if (!render_target || !dest) return D3DERR_INVALIDCALL;
  TextureImpl* src = AsSurface(render_target)->texture;
  TextureImpl* dst = AsSurface(dest)->texture;
  if (dst->pool != D3DPOOL_SYSTEMMEM || src->width != dst->width ||
      src->height != dst->height || src->format != dst->format)
    return D3DERR_INVALIDCALL;
  Current cur(core_.get());
  GLuint fbo = src->Framebuffer();
  if (!fbo) return D3DERR_INVALIDCALL;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  for (UINT y = 0; y < src->height; ++y)
    glReadPixels(0, y, src->width, 1, src->info->gl_format, src->info->gl_type,
                 dst->cpu.data() + static_cast<size_t>(y) * dst->pitch);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return D3D_OK;
}

HRESULT DeviceImpl::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) {
  HRESULT hr;
  if (HookFails("ColorFill", &hr)) return hr;
  if (!surface) return D3DERR_INVALIDCALL;
  TextureImpl* t = AsSurface(surface)->texture;
  if (t->pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  Current cur(core_.get());
  if (Lost()) return D3D_OK;
  GLuint fbo = t->Framebuffer();
  if (!fbo) return D3DERR_INVALIDCALL;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  if (rect) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  } else {
    glDisable(GL_SCISSOR_TEST);
  }
  float c[4];
  ColorOf(color, c);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(c[0], c[1], c[2], c[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return D3D_OK;
}

HRESULT DeviceImpl::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
  HRESULT hr;
  if (HookFails("SetRenderTarget", &hr)) return hr;
  if (index != 0 || !surface) return D3DERR_INVALIDCALL;
  SurfaceImpl* s = AsSurface(surface);
  if (!(s->texture->usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
  Current cur(core_.get());
  BindTarget(s);
  return D3D_OK;
}

HRESULT DeviceImpl::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
  HRESULT hr;
  if (HookFails("GetRenderTarget", &hr)) return hr;
  if (index != 0 || !surface) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  if (!target_) return D3DERR_NOTFOUND;
  target_->AppAddRef();
  *surface = target_;
  return D3D_OK;
}

// ---- scene ----

HRESULT DeviceImpl::BeginScene() {
  HRESULT hr;
  if (HookFails("BeginScene", &hr)) return hr;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  if (in_scene_) return D3DERR_INVALIDCALL;
  in_scene_ = true;
  return D3D_OK;
}

HRESULT DeviceImpl::EndScene() {
  HRESULT hr;
  if (HookFails("EndScene", &hr)) return hr;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  if (!in_scene_) return D3DERR_INVALIDCALL;
  in_scene_ = false;
  return D3D_OK;
}

HRESULT DeviceImpl::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float,
                          DWORD) {
  HRESULT hr;
  if (HookFails("Clear", &hr)) return hr;
  if (count && !rects) return D3DERR_INVALIDCALL;
  Current cur(core_.get());
  if (Lost() || !(flags & D3DCLEAR_TARGET)) return D3D_OK;
  TextureImpl* t = TargetTexture();
  if (!t || !t->Framebuffer()) return D3DERR_INVALIDCALL;
  glBindFramebuffer(GL_FRAMEBUFFER, t->fbo);
  float c[4];
  ColorOf(color, c);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(c[0], c[1], c[2], c[3]);
  if (count == 0) {
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
  } else {
    glEnable(GL_SCISSOR_TEST);
    for (DWORD i = 0; i < count; ++i) {
      glScissor(rects[i].x1, rects[i].y1, rects[i].x2 - rects[i].x1, rects[i].y2 - rects[i].y1);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return D3D_OK;
}

HRESULT DeviceImpl::SetViewport(const D3DVIEWPORT9* viewport) {
  return viewport ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT DeviceImpl::GetViewport(D3DVIEWPORT9* viewport) {
  if (!viewport) return D3DERR_INVALIDCALL;
  TextureImpl* t = TargetTexture();
  *viewport = {0, 0, t ? t->width : 0, t ? t->height : 0, 0.0f, 1.0f};
  return D3D_OK;
}

// ---- states ----

HRESULT DeviceImpl::SetRenderState(D3DRENDERSTATETYPE st, DWORD value) {
  HRESULT hr;
  if (HookFails("SetRenderState", &hr)) return hr;
  if (st >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  if (recording_) {
    recording_->mask.rs.set(st);
    recording_->values.rs[st] = value;
  } else {
    state_.rs[st] = value;
  }
  return D3D_OK;
}

HRESULT DeviceImpl::GetRenderState(D3DRENDERSTATETYPE st, DWORD* value) {
  if (st >= D3DRS_COUNT || !value) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  *value = state_.rs[st];
  return D3D_OK;
}

HRESULT DeviceImpl::CreateStateBlock(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9** block) {
  HRESULT hr;
  if (HookFails("CreateStateBlock", &hr)) return hr;
  if (!block) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  if (recording_) return D3DERR_INVALIDCALL;
  auto* b = new StateBlockImpl(core_, this);
  b->mask.All();
  CaptureState(b->mask, &b->values);
  *block = b;
  return D3D_OK;
}

HRESULT DeviceImpl::BeginStateBlock() {
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  if (recording_) return D3DERR_INVALIDCALL;
  recording_ = new StateBlockImpl(core_, this);
  return D3D_OK;
}

HRESULT DeviceImpl::EndStateBlock(IDirect3DStateBlock9** block) {
  if (!block) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  if (!recording_) return D3DERR_INVALIDCALL;
  *block = recording_;
  recording_ = nullptr;
  return D3D_OK;
}

HRESULT DeviceImpl::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
  if (stage >= D3D_MAX_STAGES || !texture) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  *texture = state_.tex[stage];
  if (*texture) state_.tex[stage]->AppAddRef();
  return D3D_OK;
}

HRESULT DeviceImpl::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  HRESULT hr;
  if (HookFails("SetTexture", &hr)) return hr;
  if (stage >= D3D_MAX_STAGES) return D3DERR_INVALIDCALL;
  Current cur(core_.get());
  TextureImpl* t = AsTexture(texture);
  if (t && t->pool != D3DPOOL_DEFAULT && t->pool != D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->mask.tex.set(stage);
    recording_->values.tex[stage] = t;
  } else {
    BindTexture(stage, t);
  }
  return D3D_OK;
}

HRESULT DeviceImpl::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                         DWORD* value) {
  if (stage >= D3D_MAX_STAGES || type >= D3DTSS_COUNT || !value) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  *value = state_.tss[stage][type];
  return D3D_OK;
}

HRESULT DeviceImpl::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (stage >= D3D_MAX_STAGES || type >= D3DTSS_COUNT) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  if (recording_) {
    recording_->mask.tss[stage].set(type);
    recording_->values.tss[stage][type] = value;
  } else {
    state_.tss[stage][type] = value;
  }
  return D3D_OK;
}

HRESULT DeviceImpl::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
  if (sampler >= D3D_MAX_STAGES || type >= D3DSAMP_COUNT || !value) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  *value = state_.ss[sampler][type];
  return D3D_OK;
}

HRESULT DeviceImpl::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  if (sampler >= D3D_MAX_STAGES || type >= D3DSAMP_COUNT) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  if (recording_) {
    recording_->mask.ss[sampler].set(type);
    recording_->values.ss[sampler][type] = value;
  } else {
    state_.ss[sampler][type] = value;
  }
  return D3D_OK;
}

HRESULT DeviceImpl::SetFVF(DWORD fvf) {
  HRESULT hr;
  if (HookFails("SetFVF", &hr)) return hr;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  if (recording_) {
    recording_->mask.fvf = true;
    recording_->values.fvf = fvf;
  } else {
    state_.fvf = fvf;
  }
  return D3D_OK;
}

HRESULT DeviceImpl::GetFVF(DWORD* fvf) {
  if (!fvf) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  *fvf = state_.fvf;
  return D3D_OK;
}

HRESULT DeviceImpl::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                                    UINT stride) {
  HRESULT hr;
  if (HookFails("SetStreamSource", &hr)) return hr;
  if (stream != 0) return D3DERR_INVALIDCALL;
  Current cur(core_.get());
  auto* vb = static_cast<VertexBufferImpl*>(buffer);
  if (recording_) {
    recording_->mask.stream = true;
    recording_->values.stream = vb;
    recording_->values.stream_offset = offset;
    recording_->values.stream_stride = stride;
    return D3D_OK;
  }
  if (vb) vb->Hold();
  if (state_.stream) state_.stream->Drop();
  state_.stream = vb;
  state_.stream_offset = offset;
  state_.stream_stride = stride;
  return D3D_OK;
}

HRESULT DeviceImpl::CreatePixelShader(const DWORD* code, IDirect3DPixelShader9** shader) {
  HRESULT hr;
  if (HookFails("CreatePixelShader", &hr)) return hr;
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  ParsedShaderBlob blob;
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
  auto* ps = new PixelShaderImpl(core_, this, std::vector<DWORD>(code, code + blob.words));
  ps->program = program;
  ps->loc_target = glGetUniformLocation(program, "zr_Target");
  ps->loc_constants = glGetUniformLocation(program, "zr_C");
  glUseProgram(program);
  for (const auto& c : blob.constants) {
    if (c.register_set != D3DXRS_SAMPLER) continue;
    GLint loc = glGetUniformLocation(program, c.name.c_str());
    if (loc >= 0) glUniform1i(loc, static_cast<GLint>(c.register_index));
  }
  glUseProgram(0);
  *shader = ps;
  return D3D_OK;
}

HRESULT DeviceImpl::SetPixelShader(IDirect3DPixelShader9* shader) {
  HRESULT hr;
  if (HookFails("SetPixelShader", &hr)) return hr;
  Current cur(core_.get());
  auto* ps = static_cast<PixelShaderImpl*>(shader);
  if (recording_) {
    recording_->mask.ps = true;
    recording_->values.ps = ps;
    return D3D_OK;
  }
  if (ps) ps->Hold();
  if (state_.ps) state_.ps->Drop();
  state_.ps = ps;
  return D3D_OK;
}

HRESULT DeviceImpl::GetPixelShader(IDirect3DPixelShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  *shader = state_.ps;
  if (state_.ps) state_.ps->AppAddRef();
  return D3D_OK;
}

HRESULT DeviceImpl::SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
  if (!data || start > D3D_MAX_PS_CONSTANTS || count > D3D_MAX_PS_CONSTANTS - start)
    return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  for (UINT i = 0; i < count; ++i) {
    if (recording_) {
      recording_->mask.psc.set(start + i);
      std::memcpy(recording_->values.psc[start + i], data + 4 * i, 16);
    } else {
      std::memcpy(state_.psc[start + i], data + 4 * i, 16);
    }
  }
  return D3D_OK;
}

HRESULT DeviceImpl::GetPixelShaderConstantF(UINT start, float* data, UINT count) {
  if (!data || start > D3D_MAX_PS_CONSTANTS || count > D3D_MAX_PS_CONSTANTS - start)
    return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  std::memcpy(data, state_.psc[start], 16 * count);
  return D3D_OK;
}

void DeviceImpl::ApplyState(const StateMask& m, const DeviceState& v) {
  Current cur(core_.get());
  for (UINT i = 0; i < D3DRS_COUNT; ++i)
    if (m.rs.test(i)) state_.rs[i] = v.rs[i];
  for (UINT s = 0; s < D3D_MAX_STAGES; ++s) {
    for (UINT i = 0; i < D3DTSS_COUNT; ++i)
      if (m.tss[s].test(i)) state_.tss[s][i] = v.tss[s][i];
    for (UINT i = 0; i < D3DSAMP_COUNT; ++i)
      if (m.ss[s].test(i)) state_.ss[s][i] = v.ss[s][i];
    if (m.tex.test(s)) BindTexture(s, v.tex[s]);
  }
  if (m.fvf) state_.fvf = v.fvf;
  if (m.ps) {
    if (v.ps) v.ps->Hold();
    if (state_.ps) state_.ps->Drop();
    state_.ps = v.ps;
  }
  if (m.stream) {
    if (v.stream) v.stream->Hold();
    if (state_.stream) state_.stream->Drop();
    state_.stream = v.stream;
    state_.stream_offset = v.stream_offset;
    state_.stream_stride = v.stream_stride;
  }
  for (UINT i = 0; i < D3D_MAX_PS_CONSTANTS; ++i)
    if (m.psc.test(i)) std::memcpy(state_.psc[i], v.psc[i], 16);
}

void DeviceImpl::CaptureState(const StateMask& m, DeviceState* v) const {
  for (UINT i = 0; i < D3DRS_COUNT; ++i)
    if (m.rs.test(i)) v->rs[i] = state_.rs[i];
  for (UINT s = 0; s < D3D_MAX_STAGES; ++s) {
    for (UINT i = 0; i < D3DTSS_COUNT; ++i)
      if (m.tss[s].test(i)) v->tss[s][i] = state_.tss[s][i];
    for (UINT i = 0; i < D3DSAMP_COUNT; ++i)
      if (m.ss[s].test(i)) v->ss[s][i] = state_.ss[s][i];
    if (m.tex.test(s)) v->tex[s] = state_.tex[s];
  }
  if (m.fvf) v->fvf = state_.fvf;
  if (m.ps) v->ps = state_.ps;
  if (m.stream) {
    v->stream = state_.stream;
    v->stream_offset = state_.stream_offset;
    v->stream_stride = state_.stream_stride;
  }
  for (UINT i = 0; i < D3D_MAX_PS_CONSTANTS; ++i)
    if (m.psc.test(i)) std::memcpy(v->psc[i], state_.psc[i], 16);
}

// ---- drawing ----

HRESULT DeviceImpl::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) {
  HRESULT hr;
  if (HookFails("DrawPrimitive", &hr)) return hr;
  Current cur(core_.get());
  VertexBufferImpl* vb = state_.stream;
  if (!vb || state_.stream_stride == 0) return D3DERR_INVALIDCALL;
  const size_t first = state_.stream_offset + static_cast<size_t>(start) * state_.stream_stride;
  if (first > vb->data.size()) return D3DERR_INVALIDCALL;
  return Draw(type, count, vb->data.data() + first, vb->data.size() - first,
              state_.stream_stride);
}

HRESULT DeviceImpl::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* vertices,
                                    UINT stride) {
  HRESULT hr;
  if (HookFails("DrawPrimitive", &hr)) return hr;
  if (!vertices || stride == 0) return D3DERR_INVALIDCALL;
  Current cur(core_.get());
  if (state_.stream) state_.stream->Drop();
  state_.stream = nullptr;
  return Draw(type, count, static_cast<const uint8_t*>(vertices), SIZE_MAX, stride);
}

HRESULT DeviceImpl::Draw(D3DPRIMITIVETYPE type, UINT count, const uint8_t* base, size_t available,
                         UINT stride) {
  size_t vertices;
  GLenum mode;
  switch (type) {
    case D3DPT_POINTLIST: mode = GL_POINTS; vertices = count; break;
    case D3DPT_LINELIST: mode = GL_LINES; vertices = 2 * size_t{count}; break;
    case D3DPT_LINESTRIP: mode = GL_LINE_STRIP; vertices = count + size_t{1}; break;
    case D3DPT_TRIANGLELIST: mode = GL_TRIANGLES; vertices = 3 * size_t{count}; break;
    case D3DPT_TRIANGLESTRIP: mode = GL_TRIANGLE_STRIP; vertices = count + size_t{2}; break;
    case D3DPT_TRIANGLEFAN: mode = GL_TRIANGLE_FAN; vertices = count + size_t{2}; break;
    default: return D3DERR_INVALIDCALL;
  }
  const DWORD fvf = state_.fvf;
  if ((fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZRHW || count == 0) return D3DERR_INVALIDCALL;
  size_t offset = 16;
  size_t diffuse = 0, tex_at = 0;
  const bool has_diffuse = (fvf & D3DFVF_DIFFUSE) != 0;
  if (has_diffuse) {
    diffuse = offset;
    offset += 4;
  }
  if (fvf & D3DFVF_SPECULAR) offset += 4;
  const UINT tex_count = std::min<UINT>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, 8);
  tex_at = offset;
  offset += 8 * size_t{tex_count};
  if (stride < offset) return D3DERR_INVALIDCALL;
  if (available != SIZE_MAX && (vertices - 1) * stride + offset > available)
    return D3DERR_INVALIDCALL;
  if (Lost()) return D3D_OK;
  TextureImpl* target = TargetTexture();
  if (!target || !target->Framebuffer()) return D3DERR_INVALIDCALL;

  glBindFramebuffer(GL_FRAMEBUFFER, target->fbo);
  glViewport(0, 0, target->width, target->height);
  glDisable(GL_SCISSOR_TEST);

  // Render states.
  const DWORD* rs = state_.rs;
  if (rs[D3DRS_ALPHABLENDENABLE]) {
    glEnable(GL_BLEND);
    glBlendFunc(BlendOf(rs[D3DRS_SRCBLEND]), BlendOf(rs[D3DRS_DESTBLEND]));
  } else {
    glDisable(GL_BLEND);
  }
  if (rs[D3DRS_ALPHATESTENABLE]) {
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(CompareOf(rs[D3DRS_ALPHAFUNC]), (rs[D3DRS_ALPHAREF] & 0xFF) / 255.0f);
  } else {
    glDisable(GL_ALPHA_TEST);
  }
  switch (rs[D3DRS_CULLMODE]) {
    case D3DCULL_NONE: glDisable(GL_CULL_FACE); break;
    case D3DCULL_CW: glEnable(GL_CULL_FACE); glCullFace(GL_FRONT); break;
    default: glEnable(GL_CULL_FACE); glCullFace(GL_BACK); break;
  }
  glPolygonMode(GL_FRONT_AND_BACK, rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                                   : rs[D3DRS_FILLMODE] == D3DFILL_POINT   ? GL_POINT
                                                                           : GL_FILL);
  const DWORD mask = rs[D3DRS_COLORWRITEENABLE];
  glColorMask(mask & 1 ? GL_TRUE : GL_FALSE, mask & 2 ? GL_TRUE : GL_FALSE,
              mask & 4 ? GL_TRUE : GL_FALSE, mask & 8 ? GL_TRUE : GL_FALSE);

  // Textures and samplers: stage n on unit n.
  for (UINT s = 0; s < D3D_MAX_STAGES; ++s) {
    glActiveTexture(GL_TEXTURE0 + s);
    TextureImpl* t = state_.tex[s];
    glBindTexture(GL_TEXTURE_2D, t ? t->tex : 0);
    if (!t) continue;
    const DWORD* ss = state_.ss[s];
    const bool linear_min = ss[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
    const bool linear_mag = ss[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, linear_min ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear_mag ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, WrapOf(ss[D3DSAMP_ADDRESSU]));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, WrapOf(ss[D3DSAMP_ADDRESSV]));
    float border[4];
    ColorOf(ss[D3DSAMP_BORDERCOLOR], border);
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
  }
  glActiveTexture(GL_TEXTURE0);

  const float target_size[2] = {static_cast<float>(target->width),
                                static_cast<float>(target->height)};
  if (PixelShaderImpl* ps = state_.ps) {
    glUseProgram(ps->program);
    glUniform2fv(ps->loc_target, 1, target_size);
    if (ps->loc_constants >= 0)
      glUniform4fv(ps->loc_constants, D3D_MAX_PS_CONSTANTS, &state_.psc[0][0]);
  } else {
    glUseProgram(ff_program_);
    GLint ops[4], args[8], tc[2], has[2];
    for (int s = 0; s < 2; ++s) {
      const DWORD* t = state_.tss[s];
      ops[2 * s] = static_cast<GLint>(t[D3DTSS_COLOROP]);
      ops[2 * s + 1] = static_cast<GLint>(t[D3DTSS_ALPHAOP]);
      args[4 * s] = static_cast<GLint>(t[D3DTSS_COLORARG1] & 0xF);
      args[4 * s + 1] = static_cast<GLint>(t[D3DTSS_COLORARG2] & 0xF);
      args[4 * s + 2] = static_cast<GLint>(t[D3DTSS_ALPHAARG1] & 0xF);
      args[4 * s + 3] = static_cast<GLint>(t[D3DTSS_ALPHAARG2] & 0xF);
      tc[s] = static_cast<GLint>(std::min<DWORD>(t[D3DTSS_TEXCOORDINDEX] & 0xFFFF, 3));
      has[s] = state_.tex[s] ? 1 : 0;
    }
    glUniform1iv(ff_loc_[kFfOp], 4, ops);
    glUniform1iv(ff_loc_[kFfArg], 8, args);
    glUniform1iv(ff_loc_[kFfTc], 2, tc);
    glUniform1iv(ff_loc_[kFfHas], 2, has);
    glUniform2fv(ff_loc_[kFfTarget], 1, target_size);
    float factor[4];
    ColorOf(rs[D3DRS_TEXTUREFACTOR], factor);
    glUniform4fv(ff_loc_[kFfFactor], 1, factor);
  }

  // Vertices straight from the buffer's memory.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, base);
  if (has_diffuse) {
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, base + diffuse);
  } else {
    glDisableVertexAttribArray(1);
    glVertexAttrib4f(1, 1.0f, 1.0f, 1.0f, 1.0f);
  }
  for (UINT i = 0; i < 8; ++i) {
    if (i < tex_count) {
      glEnableVertexAttribArray(2 + i);
      glVertexAttribPointer(2 + i, 2, GL_FLOAT, GL_FALSE, stride, base + tex_at + 8 * i);
    } else {
      glDisableVertexAttribArray(2 + i);
      glVertexAttrib2f(2 + i, 0.0f, 0.0f);
    }
  }
  glDrawArrays(mode, 0, static_cast<GLsizei>(vertices));
  for (GLuint i = 0; i < 10; ++i) glDisableVertexAttribArray(i);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return D3D_OK;
}

// ---- state blocks ----

void StateMask::All() {
  rs.set();
  for (UINT s = 0; s < D3D_MAX_STAGES; ++s) {
    tss[s].set();
    ss[s].set();
  }
  tex.set();
  fvf = ps = stream = true;
  psc.set();
}

StateBlockImpl::StateBlockImpl(std::shared_ptr<Core> core, DeviceImpl* dev)
    : RefBase(std::move(core), true), device(dev) {
  std::memset(&values, 0, sizeof values);
}

HRESULT StateBlockImpl::GetDevice(IDirect3DDevice9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  device->AddRef();
  *out = device;
  return D3D_OK;
}

HRESULT StateBlockImpl::Capture() {
  std::lock_guard<std::recursive_mutex> lock(core()->mu);
  device->CaptureState(mask, &values);
  return D3D_OK;
}

HRESULT StateBlockImpl::Apply() {
  device->ApplyState(mask, values);
  return D3D_OK;
}

}  // namespace zrd3d
