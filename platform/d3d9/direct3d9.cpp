// The Direct3D object: the adapter as a GL context on $DISPLAY shows it, and
// device creation on an X11 window.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/d3d9/device.h"
#include "platform/d3d9/hooks.h"
#include "platform/xconn/display_turn.h"

namespace zrd3d {

namespace {

// Opens a short-lived connection to $DISPLAY and makes a GL context current on a hidden 1x1
// window. It records the screen size, GL version, texture limits and renderer name, and releases
// everything it created before returning. With DISPLAY unset or empty, or no connection, the
// AdapterInfo is returned as default-constructed.
AdapterInfo ProbeAdapter() {
  AdapterInfo a;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return a;
  // Installed before any X call, with the display registered right after opening, so X errors
  // during the probe are counted on this connection rather than passed to the previously installed
  // handler.
  InstallXErrorHandler();
  Display* dpy = zrxconn::OpenDisplay(GlExitUnderWay);
  if (!dpy) return a;
  RegisterDisplay(dpy);
  const int screen = DefaultScreen(dpy);
  a.screen_width = static_cast<UINT>(DisplayWidth(dpy, screen));
  a.screen_height = static_cast<UINT>(DisplayHeight(dpy, screen));
  // Asks for a double-buffered RGBA visual with 8 bits per colour channel; without one, GL is
  // skipped and only the screen size is filled.
  int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                 GLX_BLUE_SIZE, 8, None};
  XVisualInfo* vi = glXChooseVisual(dpy, screen, attrs);
  if (vi) {
    XSetWindowAttributes swa = {};
    swa.colormap = XCreateColormap(dpy, RootWindow(dpy, screen), vi->visual, AllocNone);
    Window w = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, 1, 1, 0, vi->depth, InputOutput,
                             vi->visual, CWColormap, &swa);
    GLXContext ctx = glXCreateContext(dpy, vi, nullptr, True);
    // The probe may run on an application thread that has its own context current, so that binding
    // is captured first; Restore puts it back, or releases the probe context through dpy.
    SavedBinding saved(true);
    if (ctx && glXMakeCurrent(dpy, w, ctx)) {
      const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
      const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
      // Only a version string starting with two integers counts: "4.6 ..." gives 4 and 6 and is
      // usable, "3.2 ..." is not.
      if (version && std::sscanf(version, "%d.%d", &a.gl_major, &a.gl_minor) == 2) {
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &a.max_texture);
        glGetIntegerv(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS, &a.vertex_texture_units);
        // Framebuffer objects, swizzles and BGRA vertex colours are all GL 3.3.
        a.usable = a.gl_major > 3 || (a.gl_major == 3 && a.gl_minor >= 3);
      }
      if (renderer) std::snprintf(a.renderer, sizeof a.renderer, "%s", renderer);
      saved.Restore(dpy);
    }
    // Destroyed only after the saved binding was restored, so the probe context is no longer
    // current here.
    if (ctx) glXDestroyContext(dpy, ctx);
    XDestroyWindow(dpy, w);
    XFreeColormap(dpy, swa.colormap);
    XFree(vi);
  }
  // Flushes while the display is still registered, so errors from the teardown above are swallowed
  // by the counting handler.
  XSync(dpy, False);
  UnregisterDisplay(dpy);
  zrxconn::CloseDisplay(dpy, GlExitUnderWay);
  return a;
}

// Guards the lazily probed adapter; the pointer is set once and never freed, so references
// returned by Adapter stay valid.
std::mutex g_adapter_mu;
AdapterInfo* g_adapter = nullptr;

// Passes only for a usable adapter, a format in FindFormat's table, and a texture or surface.
// Vertex-texture queries also need a vertex texture unit and D3DFMT_R32F or D3DFMT_A32B32G32R32F,
// so D3DFMT_A16B16G16R16F fails there although it is a float format.
bool FormatSupported(DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format) {
  const AdapterInfo& a = Adapter();
  const FormatInfo* f = FindFormat(format);
  if (!a.usable || !f) return false;
  if (type != D3DRTYPE_TEXTURE && type != D3DRTYPE_SURFACE) return false;
  const bool is_float = f->needs_gl3;
  if ((usage & D3DUSAGE_QUERY_VERTEXTEXTURE) &&
      (!is_float || a.vertex_texture_units <= 0 ||
       (format != D3DFMT_R32F && format != D3DFMT_A32B32G32R32F)))
    return false;
  if ((usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) && format == D3DFMT_A32B32G32R32F)
    return true;
  return true;
}

// The count starts at one for the creator, and the Release that brings it to zero deletes the
// object.
class Direct3D9Impl final : public IDirect3D9 {
public:
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // Only adapter 0 exists; every method here answers D3DERR_INVALIDCALL for any other ordinal.
  UINT GetAdapterCount() override { return 1; }

  HRESULT GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* id) override {
    if (adapter != 0 || !id) return D3DERR_INVALIDCALL;
    std::memset(id, 0, sizeof *id);
    std::snprintf(id->Driver, sizeof id->Driver, "GLX");
    // Description is the probed GL renderer string; DeviceName is the current DISPLAY value, or
    // empty when it is unset.
    std::snprintf(id->Description, sizeof id->Description, "%s", Adapter().renderer);
    std::snprintf(id->DeviceName, sizeof id->DeviceName, "%s",
                  std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    return D3D_OK;
  }

  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
    HRESULT hr;
    // Injected test failures are checked first, so they are returned even for arguments that would
    // otherwise be rejected.
    if (HookFails("GetAdapterDisplayMode", &hr)) return hr;
    if (adapter != 0 || !mode) return D3DERR_INVALIDCALL;
    mode->Width = Adapter().screen_width;
    mode->Height = Adapter().screen_height;
    // Refresh rate and format are fixed; only width and height come from the probed screen.
    mode->RefreshRate = 60;
    mode->Format = D3DFMT_X8R8G8B8;
    return D3D_OK;
  }

  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT back,
                          BOOL) override {
    // The windowed flag is ignored. Only an X8R8G8B8 display with an X8R8G8B8, A8R8G8B8 or
    // unspecified back buffer is accepted.
    if (adapter != 0 || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    if (display != D3DFMT_X8R8G8B8 ||
        (back != D3DFMT_UNKNOWN && back != D3DFMT_X8R8G8B8 && back != D3DFMT_A8R8G8B8))
      return D3DERR_NOTAVAILABLE;
    return D3D_OK;
  }

  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format, DWORD usage,
                            D3DRESOURCETYPE resource, D3DFORMAT check) override {
    HRESULT hr;
    if (HookFails("CheckDeviceFormat", &hr)) return hr;
    if (adapter != 0 || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    // The real answer is computed first and handed to ApplyFormatOverride, which returns it
    // unchanged unless a test hook decides otherwise.
    HRESULT real = adapter_format == D3DFMT_X8R8G8B8 && FormatSupported(usage, resource, check)
                       ? D3D_OK
                       : D3DERR_NOTAVAILABLE;
    return ApplyFormatOverride(usage, resource, check, real);
  }

  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override {
    HRESULT hr;
    if (HookFails("GetDeviceCaps", &hr)) return hr;
    if (adapter != 0 || type != D3DDEVTYPE_HAL || !caps) return D3DERR_INVALIDCALL;
    FillCaps(caps);
    return D3D_OK;
  }

  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                       D3DPRESENT_PARAMETERS* pp, IDirect3DDevice9** out) override;

private:
  std::atomic<ULONG> refs_{1};
};

// A GLX frame-buffer configuration for the window's own visual.
GLXFBConfig ConfigForVisual(Display* dpy, int screen, VisualID visual) {
  int n = 0;
  GLXFBConfig* configs = glXGetFBConfigs(dpy, screen, &n);
  GLXFBConfig chosen = nullptr;
  int best = -1;
  for (int i = 0; i < n; ++i) {
    int vid = 0, rgba = 0, dbl = 0, draw = 0;
    glXGetFBConfigAttrib(dpy, configs[i], GLX_VISUAL_ID, &vid);
    glXGetFBConfigAttrib(dpy, configs[i], GLX_RENDER_TYPE, &rgba);
    glXGetFBConfigAttrib(dpy, configs[i], GLX_DOUBLEBUFFER, &dbl);
    glXGetFBConfigAttrib(dpy, configs[i], GLX_DRAWABLE_TYPE, &draw);
    if (static_cast<VisualID>(vid) != visual || !(rgba & GLX_RGBA_BIT) ||
        !(draw & GLX_WINDOW_BIT))
      continue;
    // Among configs on the window's visual that are RGBA and window-capable, double-buffered
    // scores 2 and single-buffered 1. The strict comparison keeps the first config of the highest
    // score, and nullptr is returned when none match.
    const int score = dbl ? 2 : 1;
    if (score > best) {
      best = score;
      chosen = configs[i];
    }
  }
  if (configs) XFree(configs);
  return chosen;
}

// Creates only windowed HAL devices on adapter 0 with at least one vertex-processing flag. The
// device draws through its own X connection and a GL context built from the window's visual. On
// each early return the local shared_ptr is the Core's only owner, so Core's destructor closes the
// connection and context.
HRESULT Direct3D9Impl::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                                    D3DPRESENT_PARAMETERS* pp, IDirect3DDevice9** out) {
  HRESULT hr;
  if (HookFails("CreateDevice", &hr)) return hr;
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (adapter != 0 || type != D3DDEVTYPE_HAL || !pp || !pp->Windowed) return D3DERR_INVALIDCALL;
  if (!(flags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                 D3DCREATE_MIXED_VERTEXPROCESSING)))
    return D3DERR_INVALIDCALL;
  // Held for the whole creation so the exit gate cannot close while GLX calls are in flight.
  GlUse use;  // context creation
  if (!use.admitted()) return D3DERR_NOTAVAILABLE;  // the process exits
  // hDeviceWindow takes precedence over the focus window; either is used directly as an X window
  // id.
  const HWND window = pp->hDeviceWindow ? pp->hDeviceWindow : focus;
  if (!window || !Adapter().usable) return D3DERR_INVALIDCALL;

  auto core = std::make_shared<Core>();
  core->dpy = zrxconn::OpenDisplay(GlExitUnderWay);
  if (!core->dpy) return D3DERR_NOTAVAILABLE;
  RegisterDisplay(core->dpy);
  core->window = static_cast<Window>(window);
  XWindowAttributes wa;
  // A bad window id raises an X error that the counting handler swallows, so the error count also
  // decides failure.
  if (!XGetWindowAttributes(core->dpy, core->window, &wa) || TakeXErrors(core->dpy))
    return D3DERR_INVALIDCALL;
  GLXFBConfig config =
      ConfigForVisual(core->dpy, XScreenNumberOfScreen(wa.screen), XVisualIDFromVisual(wa.visual));
  if (!config) return D3DERR_NOTAVAILABLE;
  core->ctx = glXCreateNewContext(core->dpy, config, GLX_RGBA_TYPE, nullptr, True);
  if (!core->ctx) return D3DERR_NOTAVAILABLE;

  // Works on a copy: pp is written back only after Init succeeds, so a failed call leaves the
  // caller's parameters untouched.
  D3DPRESENT_PARAMETERS params = *pp;
  // A zero size takes the window's size: an 800x600 window with BackBufferWidth 0 gives 800.
  if (params.BackBufferWidth == 0) params.BackBufferWidth = static_cast<UINT>(wa.width);
  if (params.BackBufferHeight == 0) params.BackBufferHeight = static_cast<UINT>(wa.height);
  if (params.BackBufferFormat == D3DFMT_UNKNOWN) params.BackBufferFormat = D3DFMT_X8R8G8B8;
  // The back buffer must fit within the probed maximum GL texture size in both dimensions.
  if (params.BackBufferWidth > static_cast<UINT>(Adapter().max_texture) ||
      params.BackBufferHeight > static_cast<UINT>(Adapter().max_texture))
    return D3DERR_INVALIDCALL;
  const D3DDEVICE_CREATION_PARAMETERS cp = {adapter, type, focus, flags};
  auto* device = new DeviceImpl(this, core, params, cp);
  if (!device->Init()) {
    device->Release();
    return D3DERR_NOTAVAILABLE;
  }
  // Registered only after success, so the lost-device test hook never reaches cores of failed
  // creations.
  RegisterCore(core);
  *pp = params;
  *out = device;
  return D3D_OK;
}

}  // namespace

// Probes once under the mutex and caches the result for the process. GlUse is taken before the
// lock since it never waits. If exit has begun before any probe, a static default-constructed
// AdapterInfo is returned instead.
const AdapterInfo& Adapter() {
  static const AdapterInfo kNotProbed;
  GlUse use;  // the probe uses GL
  std::lock_guard<std::mutex> lock(g_adapter_mu);
  if (!g_adapter) {
    if (!use.admitted()) return kNotProbed;  // the process exits
    g_adapter = new AdapterInfo(ProbeAdapter());
  }
  return *g_adapter;
}

// Zeroes every field first, so an unusable adapter reports only device type, ordinal, presentation
// intervals, texture size and one stream. The feature caps and 3.0 shaders are set only when
// usable. The test override runs last and can change any field.
void FillCaps(D3DCAPS9* caps) {
  const AdapterInfo& a = Adapter();
  std::memset(caps, 0, sizeof *caps);
  caps->DeviceType = D3DDEVTYPE_HAL;
  caps->AdapterOrdinal = 0;
  caps->PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
  caps->MaxTextureWidth = static_cast<DWORD>(a.max_texture);
  caps->MaxTextureHeight = static_cast<DWORD>(a.max_texture);
  caps->MaxStreams = 1;
  if (a.usable) {
    caps->Caps2 = D3DCAPS2_DYNAMICTEXTURES;
    caps->DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    caps->TextureCaps = D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_CUBEMAP;
    caps->TextureOpCaps = D3DTEXOPCAPS_DISABLE | D3DTEXOPCAPS_SELECTARG1 |
                          D3DTEXOPCAPS_SELECTARG2 | D3DTEXOPCAPS_MODULATE |
                          D3DTEXOPCAPS_DOTPRODUCT3;
    caps->SrcBlendCaps = caps->DestBlendCaps = 0x3FF;
    caps->MaxTextureBlendStages = D3D_MAX_STAGES;
    caps->MaxSimultaneousTextures = D3D_MAX_STAGES;
    caps->PixelShaderVersion = D3DPS_VERSION(3, 0);
    caps->VertexShaderVersion = D3DVS_VERSION(3, 0);
  }
  ApplyCapsOverride(caps);
}

}  // namespace zrd3d

// Returns null for an injected failure, a different SDK version, or an unusable adapter; the first
// call runs the adapter probe.
IDirect3D9* Direct3DCreate9(UINT sdk_version) {
  HRESULT hr;
  if (zrd3d::HookFails("Direct3DCreate9", &hr)) return nullptr;
  if (sdk_version != D3D_SDK_VERSION || !zrd3d::Adapter().usable) return nullptr;
  return new zrd3d::Direct3D9Impl;
}
