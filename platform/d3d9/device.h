/*
 * Declares a Direct3D 9 style device drawn with OpenGL through GLX. Its back buffer is a
 * render-target texture with a framebuffer, and Present blits that texture into the Core's window.
 * The device takes a reference on each bound texture, render target, pixel shader and stream, and
 * UnbindAll or BindTarget drops those references before Reset and in the destructor. The lost
 * state lives in the shared Core, where Present, TestCooperativeLevel and Reset read and change
 * it. Init must succeed after construction before the device is used.
 */
#pragma once
// The device: one back buffer drawn through a GL framebuffer and presented
// into the window; the Direct3D states kept as Direct3D keeps them.
#include <atomic>

#include "platform/d3d9/objects.h"

namespace zrd3d {

// What the adapter offers, read once from a probe context.
struct AdapterInfo {
  bool usable = false;
  int gl_major = 0, gl_minor = 0;
  GLint max_texture = 0;
  GLint vertex_texture_units = 0;
  UINT screen_width = 0, screen_height = 0;
  char renderer[256] = {};
};
// FillCaps writes the capabilities that GetDeviceCaps reports.
const AdapterInfo& Adapter();
void FillCaps(D3DCAPS9* caps);

class DeviceImpl final : public IDirect3DDevice9 {
public:
  DeviceImpl(IDirect3D9* d3d, std::shared_ptr<Core> core, const D3DPRESENT_PARAMETERS& pp,
             const D3DDEVICE_CREATION_PARAMETERS& cp);
  ~DeviceImpl();
  // Back buffer, programs and default states; false on failure.
  bool Init();
  // The back buffer texture is created with this same Core in MakeBackBuffer.
  std::shared_ptr<Core> shared_core() const { return core_; }

  // refs_ starts at 1, so the creator owns the first reference, and Release deletes the device
  // when the count reaches zero.
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;

  HRESULT TestCooperativeLevel() override;
  HRESULT GetDirect3D(IDirect3D9** d3d) override;
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  HRESULT GetDisplayMode(UINT swap_chain, D3DDISPLAYMODE* mode) override;
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) override;
  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
  HRESULT Present(const RECT* source, const RECT* dest, HWND override_window,
                  const void* dirty) override;
  HRESULT GetBackBuffer(UINT swap_chain, UINT index, D3DBACKBUFFER_TYPE type,
                        IDirect3DSurface9** surface) override;
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                        D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                             IDirect3DVertexBuffer9** buffer, HANDLE* shared) override;
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, HANDLE* shared) override;
  HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9* render_target, IDirect3DSurface9* dest) override;
  HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override;
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                DWORD stencil) override;
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) override;
  HRESULT BeginStateBlock() override;
  HRESULT EndStateBlock(IDirect3DStateBlock9** block) override;
  HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override;
  HRESULT SetFVF(DWORD fvf) override;
  HRESULT GetFVF(DWORD* fvf) override;
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                          UINT stride) override;
  HRESULT CreatePixelShader(const DWORD* code, IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override;
  HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT count) override;

  // State setters used by state blocks (no hooks, no recording checks).
  void ApplyState(const StateMask& mask, const DeviceState& values);
  void CaptureState(const StateMask& mask, DeviceState* values) const;

private:
  bool MakeBackBuffer();
  void DropBackBuffer();
  void DefaultStates();
  void UnbindAll();
  void BindTexture(DWORD stage, TextureImpl* texture);
  void BindTarget(SurfaceImpl* surface);
  // Both kLost and kNotReset count as lost, so Present answers DEVICELOST until a Reset succeeds.
  bool Lost() const { return core_->lost != LostState::kNone; }
  HRESULT Draw(D3DPRIMITIVETYPE type, UINT count, const uint8_t* base, size_t available,
               UINT stride);
  // The shared vertex stage and the fixed-function program; false on failure.
  bool SetUpPrograms();
  GLuint LinkProgram(const std::string& fragment, std::string* log);
  bool SetUpFixedFunction();
  // The bound pixel shader, or the fixed-function blend of the stages, with
  // its uniforms for drawing into target.
  void UseProgram(const TextureImpl& target);
  TextureImpl* TargetTexture() const;

  std::atomic<ULONG> refs_{1};
  // Holds a reference taken in the constructor and released in the destructor, after the GL
  // cleanup.
  IDirect3D9* d3d_;
  std::shared_ptr<Core> core_;
  // The present parameters in use. Reset replaces them and puts the old ones back if the new back
  // buffer cannot be made.
  D3DPRESENT_PARAMETERS pp_;
  D3DDEVICE_CREATION_PARAMETERS cp_;
  // The internal back buffer pair, rebuilt by Reset and dropped by DropBackBuffer.
  TextureImpl* back_texture_ = nullptr;
  SurfaceImpl* back_surface_ = nullptr;
  // The current render target, held through BindTarget. TargetTexture answers its texture, or null
  // when none is bound.
  SurfaceImpl* target_ = nullptr;
  DeviceState state_;
  // Non-null while a state block is being recorded. Reset refuses in that case, and the destructor
  // releases it.
  StateBlockImpl* recording_ = nullptr;
  // Reset sets this back to false.
  bool in_scene_ = false;
  // Deleted in the destructor when non-zero.
  GLuint vertex_shader_ = 0;
  GLuint ff_program_ = 0;
  GLint ff_loc_[8] = {};
  void (*swap_interval_)(Display*, GLXDrawable, int) = nullptr;
  friend class PixelShaderImpl;
};

}  // namespace zrd3d
