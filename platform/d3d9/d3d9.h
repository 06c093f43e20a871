/*
 * Declares the Direct3D 9 types, constants and interfaces the video renderer is written against,
 * with the Direct3D 9 numeric values. Work starts at Direct3DCreate9, whose IDirect3D9 answers
 * adapter queries and creates devices. A device creates the textures, surfaces, vertex buffers,
 * pixel shaders and state blocks, and each of these can name its device back through GetDevice.
 * Every interface has a protected destructor, so objects end only through Release. Draws sit
 * between BeginScene and EndScene before Present. Reset needs every default-pool resource and
 * state block released first.
 */
#pragma once
// The Direct3D 9 subset the video renderer uses, drawn with OpenGL through GLX
// on the application's X11 window. Interfaces are reference-counted objects
// (AddRef/Release); every operation answers an HRESULT. Each device owns its
// own X connection and GL context; every call locks the device and makes the
// context current on the calling thread for the length of the call only, so a
// device may be made on one thread, drawn on another and released on a third.
#include <cstdint>

#include "platform/win32/windef.h"
#include "platform/win32/types.h"

using D3DCOLOR = DWORD;
// Packs four channels into one word with alpha in the top byte; each argument is masked to its low
// 8 bits, so a stray high bit never spills into the next channel: ARGB(0x80, 0x10, 0x20, 0x30) is
// 0x80102030.
constexpr D3DCOLOR D3DCOLOR_ARGB(DWORD a, DWORD r, DWORD g, DWORD b) {
  return ((a & 0xFF) << 24) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
}
// An opaque colour with alpha fixed at 0xFF: XRGB(1, 2, 3) is 0xFF010203.
constexpr D3DCOLOR D3DCOLOR_XRGB(DWORD r, DWORD g, DWORD b) { return D3DCOLOR_ARGB(0xFF, r, g, b); }

constexpr UINT D3D_SDK_VERSION = 32;
constexpr UINT D3DADAPTER_DEFAULT = 0;

// Result codes.
constexpr HRESULT D3D_OK = 0;
// The static_cast turns each unsigned literal into an HRESULT; every code here has its top bit
// set, the Windows mark of a failure, while D3D_OK is zero.
constexpr HRESULT D3DERR_WRONGTEXTUREFORMAT = static_cast<HRESULT>(0x88760818u);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017Cu);
constexpr HRESULT D3DERR_WASSTILLDRAWING = static_cast<HRESULT>(0x8876021Cu);
constexpr HRESULT D3DERR_NOTFOUND = static_cast<HRESULT>(0x88760866u);
constexpr HRESULT D3DERR_MOREDATA = static_cast<HRESULT>(0x88760867u);
constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868u);
constexpr HRESULT D3DERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869u);
constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086Au);
constexpr HRESULT D3DERR_INVALIDDEVICE = static_cast<HRESULT>(0x8876086Bu);
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086Cu);
constexpr HRESULT D3DERR_DRIVERINTERNALERROR = static_cast<HRESULT>(0x88760827u);

// Only the formats listed exist here; the uint32_t base lets a value sit in DWORD-sized fields
// unchanged.
enum D3DFORMAT : uint32_t {
  D3DFMT_UNKNOWN = 0,
  D3DFMT_A8R8G8B8 = 21,
  D3DFMT_X8R8G8B8 = 22,
  D3DFMT_R5G6B5 = 23,
  D3DFMT_X1R5G5B5 = 24,
  D3DFMT_A1R5G5B5 = 25,
  D3DFMT_A4R4G4B4 = 26,
  D3DFMT_L8 = 50,
  D3DFMT_G16R16F = 112,
  D3DFMT_A16B16G16R16F = 113,
  D3DFMT_R32F = 114,
  D3DFMT_A32B32G32R32F = 116,
};

enum D3DDEVTYPE : uint32_t { D3DDEVTYPE_HAL = 1, D3DDEVTYPE_REF = 2, D3DDEVTYPE_SW = 3 };
// The pool decides what may be locked: a default-pool texture needs D3DUSAGE_DYNAMIC.
// UpdateTexture reads from system memory, and GetRenderTargetData writes into it.
enum D3DPOOL : uint32_t {
  D3DPOOL_DEFAULT = 0,
  D3DPOOL_MANAGED = 1,
  D3DPOOL_SYSTEMMEM = 2,
  D3DPOOL_SCRATCH = 3,
};
// Values 4 and 5 are absent; GetType and the descriptions' Type member answer one of these.
enum D3DRESOURCETYPE : uint32_t {
  D3DRTYPE_SURFACE = 1,
  D3DRTYPE_VOLUME = 2,
  D3DRTYPE_TEXTURE = 3,
  D3DRTYPE_VERTEXBUFFER = 6,
};
enum D3DMULTISAMPLE_TYPE : uint32_t { D3DMULTISAMPLE_NONE = 0 };
enum D3DSWAPEFFECT : uint32_t {
  D3DSWAPEFFECT_DISCARD = 1,
  D3DSWAPEFFECT_FLIP = 2,
  D3DSWAPEFFECT_COPY = 3,
};
enum D3DBACKBUFFER_TYPE : uint32_t { D3DBACKBUFFER_TYPE_MONO = 0 };
// primitive_count counts triangles: two triangles take six vertices as a list and four as a fan
// (count + 2).
enum D3DPRIMITIVETYPE : uint32_t {
  D3DPT_TRIANGLELIST = 4,
  D3DPT_TRIANGLEFAN = 6,
};
// The kind of block CreateStateBlock captures.
enum D3DSTATEBLOCKTYPE : uint32_t {
  D3DSBT_ALL = 1,
  D3DSBT_PIXELSTATE = 2,
  D3DSBT_VERTEXSTATE = 3,
};

// Usage flags.
constexpr DWORD D3DUSAGE_RENDERTARGET = 0x00000001;
constexpr DWORD D3DUSAGE_DEPTHSTENCIL = 0x00000002;
constexpr DWORD D3DUSAGE_WRITEONLY = 0x00000008;
// With this usage a default-pool texture can be locked.
constexpr DWORD D3DUSAGE_DYNAMIC = 0x00000200;
// The QUERY flags go in CheckDeviceFormat's usage argument.
constexpr DWORD D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING = 0x00080000;
constexpr DWORD D3DUSAGE_QUERY_VERTEXTEXTURE = 0x00100000;

// Lock flags.
constexpr DWORD D3DLOCK_READONLY = 0x00000010;
// Lock flags are ORed into the flags argument of LockRect or Lock.
constexpr DWORD D3DLOCK_NOSYSLOCK = 0x00000800;
constexpr DWORD D3DLOCK_NOOVERWRITE = 0x00001000;
constexpr DWORD D3DLOCK_DISCARD = 0x00002000;

// Flexible vertex format bits. Only pre-transformed (XYZRHW) vertices are drawn.
constexpr DWORD D3DFVF_XYZ = 0x002;
// The only position kind the device draws: four floats, the position in back-buffer pixels and the
// reciprocal of w.
constexpr DWORD D3DFVF_XYZRHW = 0x004;
// fvf & D3DFVF_POSITION_MASK picks the position bits: 0x004 for an XYZRHW vertex.
constexpr DWORD D3DFVF_POSITION_MASK = 0x400E;
// Fields follow in FVF order: XYZRHW, DIFFUSE, TEX1 gives 16 + 4 + 8 = 28 bytes, the stride for
// SetStreamSource.
constexpr DWORD D3DFVF_DIFFUSE = 0x040;
constexpr DWORD D3DFVF_SPECULAR = 0x080;
// The count of texture coordinate sets is (fvf & 0xF00) >> 8: XYZRHW | DIFFUSE | TEX2 is 0x244,
// which gives 2.
constexpr DWORD D3DFVF_TEXCOUNT_MASK = 0xF00;
constexpr DWORD D3DFVF_TEXCOUNT_SHIFT = 8;
constexpr DWORD D3DFVF_TEX0 = 0x000;
// The TEX values are counts already shifted into place, so they are ORed straight into an fvf.
constexpr DWORD D3DFVF_TEX1 = 0x100;
constexpr DWORD D3DFVF_TEX2 = 0x200;
constexpr DWORD D3DFVF_TEX3 = 0x300;
constexpr DWORD D3DFVF_TEX4 = 0x400;

// Device creation behaviour flags.
constexpr DWORD D3DCREATE_MULTITHREADED = 0x00000004;
// Goes in CreateDevice's behavior_flags, which GetCreationParameters reports as BehaviorFlags.
constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x00000020;
constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x00000040;
constexpr DWORD D3DCREATE_MIXED_VERTEXPROCESSING = 0x00000080;

// Presentation intervals.
constexpr UINT D3DPRESENT_INTERVAL_DEFAULT = 0x00000000;
// Values for D3DPRESENT_PARAMETERS::PresentationInterval; IMMEDIATE is the top bit alone.
constexpr UINT D3DPRESENT_INTERVAL_ONE = 0x00000001;
constexpr UINT D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000;

// Clear flags.
constexpr DWORD D3DCLEAR_TARGET = 0x1;
// Clear flags are ORed; the z and stencil arguments of Clear matter only with their flag.
constexpr DWORD D3DCLEAR_ZBUFFER = 0x2;
constexpr DWORD D3DCLEAR_STENCIL = 0x4;

// Capability bits.
constexpr DWORD D3DCAPS2_DYNAMICTEXTURES = 0x20000000;
// Tested with & against the D3DCAPS9 member of the same prefix: caps.TextureCaps &
// D3DPTEXTURECAPS_POW2.
constexpr DWORD D3DDEVCAPS_HWTRANSFORMANDLIGHT = 0x00010000;
constexpr DWORD D3DPTEXTURECAPS_POW2 = 0x00000002;
constexpr DWORD D3DPTEXTURECAPS_ALPHA = 0x00000004;
constexpr DWORD D3DPTEXTURECAPS_CUBEMAP = 0x00000800;
// Each op's bit is 1 << (op − 1): D3DTOP_MODULATE (4) is 0x8 here.
constexpr DWORD D3DTEXOPCAPS_DISABLE = 0x00000001;
constexpr DWORD D3DTEXOPCAPS_SELECTARG1 = 0x00000002;
constexpr DWORD D3DTEXOPCAPS_SELECTARG2 = 0x00000004;
constexpr DWORD D3DTEXOPCAPS_MODULATE = 0x00000008;
constexpr DWORD D3DTEXOPCAPS_DOTPRODUCT3 = 0x00800000;
// Each blend's bit is 1 << (blend − 1): D3DBLEND_ZERO (1) is 0x1 and D3DBLEND_INVDESTCOLOR (10) is
// 0x200.
constexpr DWORD D3DPBLENDCAPS_ZERO = 0x00000001;
constexpr DWORD D3DPBLENDCAPS_ONE = 0x00000002;
constexpr DWORD D3DPBLENDCAPS_SRCCOLOR = 0x00000004;
constexpr DWORD D3DPBLENDCAPS_INVSRCCOLOR = 0x00000008;
constexpr DWORD D3DPBLENDCAPS_SRCALPHA = 0x00000010;
constexpr DWORD D3DPBLENDCAPS_INVSRCALPHA = 0x00000020;
constexpr DWORD D3DPBLENDCAPS_DESTALPHA = 0x00000040;
constexpr DWORD D3DPBLENDCAPS_INVDESTALPHA = 0x00000080;
constexpr DWORD D3DPBLENDCAPS_DESTCOLOR = 0x00000100;
constexpr DWORD D3DPBLENDCAPS_INVDESTCOLOR = 0x00000200;

// Major in the second byte and minor in the low one, so versions compare as numbers: (2, 0) gives
// 0xFFFF0200, below (3, 0)'s 0xFFFF0300. A minor of 256 or more would reach the major byte.
constexpr DWORD D3DPS_VERSION(DWORD major, DWORD minor) {
  return 0xFFFF0000u | (major << 8) | minor;
}
// The same layout under the 0xFFFE prefix: (1, 1) gives 0xFFFE0101.
constexpr DWORD D3DVS_VERSION(DWORD major, DWORD minor) {
  return 0xFFFE0000u | (major << 8) | minor;
}

// Sparse values; the highest, 206, stays under D3DRS_COUNT.
enum D3DRENDERSTATETYPE : uint32_t {
  D3DRS_ZENABLE = 7,
  D3DRS_FILLMODE = 8,
  D3DRS_SHADEMODE = 9,
  D3DRS_ZWRITEENABLE = 14,
  D3DRS_ALPHATESTENABLE = 15,
  D3DRS_LASTPIXEL = 16,
  D3DRS_SRCBLEND = 19,
  D3DRS_DESTBLEND = 20,
  D3DRS_CULLMODE = 22,
  D3DRS_ZFUNC = 23,
  D3DRS_ALPHAREF = 24,
  D3DRS_ALPHAFUNC = 25,
  D3DRS_DITHERENABLE = 26,
  D3DRS_ALPHABLENDENABLE = 27,
  D3DRS_FOGENABLE = 28,
  D3DRS_SPECULARENABLE = 29,
  D3DRS_STENCILENABLE = 52,
  D3DRS_TEXTUREFACTOR = 60,
  D3DRS_CLIPPING = 136,
  D3DRS_LIGHTING = 137,
  D3DRS_AMBIENT = 139,
  D3DRS_VERTEXBLEND = 151,
  D3DRS_CLIPPLANEENABLE = 152,
  D3DRS_INDEXEDVERTEXBLENDENABLE = 167,
  D3DRS_COLORWRITEENABLE = 168,
  D3DRS_BLENDOP = 171,
  D3DRS_SCISSORTESTENABLE = 174,
  D3DRS_SRGBWRITEENABLE = 194,
  D3DRS_SEPARATEALPHABLENDENABLE = 206,
};
// Render states are indexed up to this bound.
constexpr UINT D3DRS_COUNT = 256;

// The highest value, 28, stays under D3DTSS_COUNT.
enum D3DTEXTURESTAGESTATETYPE : uint32_t {
  D3DTSS_COLOROP = 1,
  D3DTSS_COLORARG1 = 2,
  D3DTSS_COLORARG2 = 3,
  D3DTSS_ALPHAOP = 4,
  D3DTSS_ALPHAARG1 = 5,
  D3DTSS_ALPHAARG2 = 6,
  D3DTSS_TEXCOORDINDEX = 11,
  D3DTSS_TEXTURETRANSFORMFLAGS = 24,
  D3DTSS_RESULTARG = 28,
};
// One slot per D3DTEXTURESTAGESTATETYPE value, for each of the D3D_MAX_STAGES stages.
constexpr UINT D3DTSS_COUNT = 33;

// The highest value, 7, stays under D3DSAMP_COUNT.
enum D3DSAMPLERSTATETYPE : uint32_t {
  D3DSAMP_ADDRESSU = 1,
  D3DSAMP_ADDRESSV = 2,
  D3DSAMP_ADDRESSW = 3,
  D3DSAMP_BORDERCOLOR = 4,
  D3DSAMP_MAGFILTER = 5,
  D3DSAMP_MINFILTER = 6,
  D3DSAMP_MIPFILTER = 7,
};
constexpr UINT D3DSAMP_COUNT = 14;
// Texture stages and sampler stages the layer keeps.
constexpr UINT D3D_MAX_STAGES = 8;
// Counted in four-float registers: 224 registers are 896 floats.
constexpr UINT D3D_MAX_PS_CONSTANTS = 224;

enum D3DTEXTUREOP : uint32_t {
  D3DTOP_DISABLE = 1,
  D3DTOP_SELECTARG1 = 2,
  D3DTOP_SELECTARG2 = 3,
  D3DTOP_MODULATE = 4,
  D3DTOP_MODULATE2X = 5,
  D3DTOP_MODULATE4X = 6,
  D3DTOP_ADD = 7,
};
// Argument values for the COLORARG and ALPHAARG stage states.
constexpr DWORD D3DTA_DIFFUSE = 0x0;
constexpr DWORD D3DTA_CURRENT = 0x1;
constexpr DWORD D3DTA_TEXTURE = 0x2;
constexpr DWORD D3DTA_TFACTOR = 0x3;
enum D3DTEXTURETRANSFORMFLAGS : uint32_t { D3DTTFF_DISABLE = 0 };

enum D3DTEXTUREFILTERTYPE : uint32_t {
  D3DTEXF_NONE = 0,
  D3DTEXF_POINT = 1,
  D3DTEXF_LINEAR = 2,
};
// With BORDER, samples outside the texture take D3DSAMP_BORDERCOLOR.
enum D3DTEXTUREADDRESS : uint32_t {
  D3DTADDRESS_WRAP = 1,
  D3DTADDRESS_MIRROR = 2,
  D3DTADDRESS_CLAMP = 3,
  D3DTADDRESS_BORDER = 4,
};
// Passed as the DWORD value of D3DRS_SRCBLEND and D3DRS_DESTBLEND.
enum D3DBLEND : uint32_t {
  D3DBLEND_ZERO = 1,
  D3DBLEND_ONE = 2,
  D3DBLEND_SRCCOLOR = 3,
  D3DBLEND_INVSRCCOLOR = 4,
  D3DBLEND_SRCALPHA = 5,
  D3DBLEND_INVSRCALPHA = 6,
  D3DBLEND_DESTALPHA = 7,
  D3DBLEND_INVDESTALPHA = 8,
  D3DBLEND_DESTCOLOR = 9,
  D3DBLEND_INVDESTCOLOR = 10,
};
// The value of D3DRS_ZFUNC and D3DRS_ALPHAFUNC.
enum D3DCMPFUNC : uint32_t {
  D3DCMP_NEVER = 1,
  D3DCMP_LESS = 2,
  D3DCMP_EQUAL = 3,
  D3DCMP_LESSEQUAL = 4,
  D3DCMP_GREATER = 5,
  D3DCMP_NOTEQUAL = 6,
  D3DCMP_GREATEREQUAL = 7,
  D3DCMP_ALWAYS = 8,
};
// With clockwise front faces, D3DCULL_CCW drops counter-clockwise triangles and NONE keeps both.
enum D3DCULL : uint32_t { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };
enum D3DFILLMODE : uint32_t { D3DFILL_POINT = 1, D3DFILL_WIREFRAME = 2, D3DFILL_SOLID = 3 };
enum D3DVERTEXBLENDFLAGS : uint32_t { D3DVBF_DISABLE = 0 };
// ORed into D3DRS_COLORWRITEENABLE; all four make 0xF.
constexpr DWORD D3DCOLORWRITEENABLE_RED = 1;
constexpr DWORD D3DCOLORWRITEENABLE_GREEN = 2;
constexpr DWORD D3DCOLORWRITEENABLE_BLUE = 4;
constexpr DWORD D3DCOLORWRITEENABLE_ALPHA = 8;

struct D3DDISPLAYMODE {
  UINT Width;
  UINT Height;
  UINT RefreshRate;
  D3DFORMAT Format;
};

struct D3DADAPTER_IDENTIFIER9 {
  char Driver[512];
  char Description[512];
  char DeviceName[32];
  DWORD VendorId;
  DWORD DeviceId;
  DWORD SubSysId;
  DWORD Revision;
};

// The capability members the renderer reads.
struct D3DCAPS9 {
  // This struct holds only the members listed, so code reads them by name and never by layout.
  D3DDEVTYPE DeviceType;
  UINT AdapterOrdinal;
  DWORD Caps;
  DWORD Caps2;
  DWORD Caps3;
  DWORD PresentationIntervals;
  DWORD DevCaps;
  DWORD PrimitiveMiscCaps;
  DWORD RasterCaps;
  DWORD ZCmpCaps;
  DWORD SrcBlendCaps;
  DWORD DestBlendCaps;
  DWORD AlphaCmpCaps;
  DWORD TextureCaps;
  DWORD TextureFilterCaps;
  DWORD TextureAddressCaps;
  DWORD MaxTextureWidth;
  DWORD MaxTextureHeight;
  DWORD TextureOpCaps;
  DWORD MaxTextureBlendStages;
  DWORD MaxSimultaneousTextures;
  DWORD FVFCaps;
  DWORD MaxStreams;
  DWORD VertexShaderVersion;
  DWORD PixelShaderVersion;
};

// Given by pointer to CreateDevice and Reset.
struct D3DPRESENT_PARAMETERS {
  UINT BackBufferWidth;
  UINT BackBufferHeight;
  D3DFORMAT BackBufferFormat;
  UINT BackBufferCount;
  D3DMULTISAMPLE_TYPE MultiSampleType;
  DWORD MultiSampleQuality;
  D3DSWAPEFFECT SwapEffect;
  HWND hDeviceWindow;
  BOOL Windowed;
  BOOL EnableAutoDepthStencil;
  D3DFORMAT AutoDepthStencilFormat;
  DWORD Flags;
  UINT FullScreen_RefreshRateInHz;
  UINT PresentationInterval;
};

struct D3DDEVICE_CREATION_PARAMETERS {
  UINT AdapterOrdinal;
  D3DDEVTYPE DeviceType;
  HWND hFocusWindow;
  DWORD BehaviorFlags;
};

// Rows are Pitch bytes apart, which can exceed the pixels' width: in A8R8G8B8, pixel (x, y) is at
// pBits + y * Pitch + x * 4.
struct D3DLOCKED_RECT {
  INT Pitch;
  void* pBits;
};

struct D3DSURFACE_DESC {
  D3DFORMAT Format;
  D3DRESOURCETYPE Type;
  DWORD Usage;
  D3DPOOL Pool;
  D3DMULTISAMPLE_TYPE MultiSampleType;
  DWORD MultiSampleQuality;
  UINT Width;
  UINT Height;
};

struct D3DVERTEXBUFFER_DESC {
  D3DFORMAT Format;
  D3DRESOURCETYPE Type;
  DWORD Usage;
  D3DPOOL Pool;
  UINT Size;
  DWORD FVF;
};

// Corner coordinates; Clear takes count of them.
struct D3DRECT {
  LONG x1, y1, x2, y2;
};

struct D3DVIEWPORT9 {
  DWORD X, Y, Width, Height;
  float MinZ, MaxZ;
};

class IDirect3DDevice9;
class IDirect3DSurface9;

// Base of every interface: a reference count; the object goes with the last Release.
class D3DUnknown {
public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

protected:
  // Protected and non-virtual: no object is deleted through an interface pointer, only released.
  ~D3DUnknown() = default;
};

class IDirect3DResource9 : public D3DUnknown {
public:
  // Under COM rules the device handed out carries a reference the caller releases.
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  virtual D3DRESOURCETYPE GetType() = 0;

protected:
  ~IDirect3DResource9() = default;
};

class IDirect3DBaseTexture9 : public IDirect3DResource9 {
public:
  virtual DWORD GetLevelCount() = 0;

protected:
  ~IDirect3DBaseTexture9() = default;
};

// Textures have one level. A dynamic or system-memory or managed texture can be
// locked; a default-pool texture without D3DUSAGE_DYNAMIC, and a render target,
// cannot (D3DERR_INVALIDCALL), as on real drivers.
class IDirect3DTexture9 : public IDirect3DBaseTexture9 {
public:
  // With one level per texture, level is 0.
  virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
  virtual HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) = 0;
  // rect must be null (whole level).
  virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  // Ends a LockRect of the same level; the locked pointer is not used after it.
  virtual HRESULT UnlockRect(UINT level) = 0;

protected:
  ~IDirect3DTexture9() = default;
};

class IDirect3DSurface9 : public IDirect3DResource9 {
public:
  virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
  virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect() = 0;

protected:
  ~IDirect3DSurface9() = default;
};

class IDirect3DVertexBuffer9 : public IDirect3DResource9 {
public:
  // size 0 with offset 0: the whole buffer.
  virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) = 0;

protected:
  ~IDirect3DVertexBuffer9() = default;
};

class IDirect3DPixelShader9 : public D3DUnknown {
public:
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  // The code the shader was made from; data null asks for the size alone.
  virtual HRESULT GetFunction(void* data, UINT* size) = 0;

protected:
  ~IDirect3DPixelShader9() = default;
};

class IDirect3DStateBlock9 : public D3DUnknown {
public:
  // Capture records the present values first; Apply later sets them back, so a caller can restore
  // state after drawing.
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  // Records the device's current values of the states the block holds.
  virtual HRESULT Capture() = 0;
  // Sets the held states on the device.
  virtual HRESULT Apply() = 0;

protected:
  ~IDirect3DStateBlock9() = default;
};

class IDirect3D9 : public D3DUnknown {
public:
  // D3DADAPTER_DEFAULT, 0, is the first adapter.
  virtual UINT GetAdapterCount() = 0;
  virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags,
                                       D3DADAPTER_IDENTIFIER9* identifier) = 0;
  virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
  virtual HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display_format,
                                  D3DFORMAT back_buffer_format, BOOL windowed) = 0;
  virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format,
                                    DWORD usage, D3DRESOURCETYPE resource_type,
                                    D3DFORMAT check_format) = 0;
  virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) = 0;
  // On success *device holds one reference, which the caller releases.
  virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus_window,
                               DWORD behavior_flags, D3DPRESENT_PARAMETERS* params,
                               IDirect3DDevice9** device) = 0;

protected:
  ~IDirect3D9() = default;
};

// Pre-transformed vertices only: positions are back-buffer pixels with the
// Direct3D 9 pixel-centre rule (pixel centres at integer coordinates), triangles
// clockwise on the screen are front faces, L8 textures sample as (L, L, L, 1).
class IDirect3DDevice9 : public D3DUnknown {
public:
  virtual HRESULT TestCooperativeLevel() = 0;
  virtual HRESULT GetDirect3D(IDirect3D9** d3d) = 0;
  virtual HRESULT GetDeviceCaps(D3DCAPS9* caps) = 0;
  virtual HRESULT GetDisplayMode(UINT swap_chain, D3DDISPLAYMODE* mode) = 0;
  virtual HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) = 0;
  // Every default-pool resource and state block must be released first.
  virtual HRESULT Reset(D3DPRESENT_PARAMETERS* params) = 0;
  // Only null rectangles, null override window and null dirty region are taken.
  virtual HRESULT Present(const RECT* source, const RECT* dest, HWND dest_window_override,
                          const void* dirty_region) = 0;
  // The surface carries a reference the caller releases.
  virtual HRESULT GetBackBuffer(UINT swap_chain, UINT index, D3DBACKBUFFER_TYPE type,
                                IDirect3DSurface9** surface) = 0;

  // Whether the texture can be locked follows from pool and usage, as the texture interface tells.
  virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture,
                                HANDLE* shared_handle) = 0;
  // length is in bytes; fvf describes the vertices it holds.
  virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                     IDirect3DVertexBuffer9** buffer, HANDLE* shared_handle) = 0;
  virtual HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                              D3DPOOL pool, IDirect3DSurface9** surface,
                                              HANDLE* shared_handle) = 0;
  // System-memory texture into a default-pool texture of the same size and format.
  virtual HRESULT UpdateTexture(IDirect3DBaseTexture9* source,
                                IDirect3DBaseTexture9* destination) = 0;
  // Render target into a system-memory surface of the same size and format.
  virtual HRESULT GetRenderTargetData(IDirect3DSurface9* render_target,
                                      IDirect3DSurface9* destination) = 0;
  virtual HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) = 0;
  virtual HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) = 0;
  virtual HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) = 0;

  // Draws go between BeginScene and EndScene; Present shows the finished back buffer.
  virtual HRESULT BeginScene() = 0;
  virtual HRESULT EndScene() = 0;
  virtual HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                        DWORD stencil) = 0;
  virtual HRESULT SetViewport(const D3DVIEWPORT9* viewport) = 0;
  virtual HRESULT GetViewport(D3DVIEWPORT9* viewport) = 0;

  virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
  virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) = 0;
  // Besides CreateStateBlock, a block can be recorded: states set between BeginStateBlock and
  // EndStateBlock make up the block.
  virtual HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) = 0;
  virtual HRESULT BeginStateBlock() = 0;
  virtual HRESULT EndStateBlock(IDirect3DStateBlock9** block) = 0;
  // Like every getter here that hands out an interface, the result carries a reference to release.
  virtual HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) = 0;
  virtual HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) = 0;
  virtual HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                       DWORD* value) = 0;
  virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                       DWORD value) = 0;
  virtual HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) = 0;
  virtual HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) = 0;

  // Draws from the stream set with SetStreamSource and SetFVF; start_vertex counts vertices, not
  // bytes.
  virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex,
                                UINT primitive_count) = 0;
  virtual HRESULT SetFVF(DWORD fvf) = 0;
  virtual HRESULT GetFVF(DWORD* fvf) = 0;
  virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                                  UINT stride) = 0;

  // code: a blob made by zrd3d::MakePixelShaderBlob (platform/d3d9/shader_blob.h).
  virtual HRESULT CreatePixelShader(const DWORD* code, IDirect3DPixelShader9** shader) = 0;
  // Null goes back to the texture stage states.
  virtual HRESULT SetPixelShader(IDirect3DPixelShader9* shader) = 0;
  virtual HRESULT GetPixelShader(IDirect3DPixelShader9** shader) = 0;
  // count: number of four-float registers from start_register.
  virtual HRESULT SetPixelShaderConstantF(UINT start_register, const float* data,
                                          UINT count) = 0;
  virtual HRESULT GetPixelShaderConstantF(UINT start_register, float* data, UINT count) = 0;

protected:
  ~IDirect3DDevice9() = default;
};

// A Direct3D object on $DISPLAY, or null when there is no display, no usable GLX,
// or sdk_version is not D3D_SDK_VERSION.
IDirect3D9* Direct3DCreate9(UINT sdk_version);
