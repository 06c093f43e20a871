/*
 * Implements the layer's Direct3D 9 objects, each a Direct3D interface joined to RefBase, which
 * keeps an application count and a device-internal count and deletes the object only when both
 * reach zero. A texture may keep a CPU copy that LockRect hands out and that UnlockRect uploads to
 * its GL texture. A surface is a view of level 0 of one texture and holds that texture internally
 * for its whole life. Vertex buffers are CPU byte arrays, and pixel shaders keep their word code
 * beside a GL program. DeviceState mirrors the settable device state, and StateMask marks the
 * entries a state block captures and applies.
 */
#pragma once
// The layer's objects behind the Direct3D interfaces.
#include <bitset>
#include <memory>
#include <vector>

#include "platform/d3d9/gl_core.h"

namespace zrd3d {

// Two reference counts: the application's (AddRef/Release) and the device's own
// (bindings). The object goes when both reach 0. Default-pool objects count as
// live on their core while the application holds them (that is what blocks Reset).
class RefBase {
public:
  // With counts_default set, construction adds one to the core's live_default count, which matches
  // the creator's application reference that app_ starts with.
  RefBase(std::shared_ptr<Core> core, bool counts_default);
  virtual ~RefBase();
  ULONG AppAddRef();
  ULONG AppRelease();
  // Hold and Drop move only the internal count, and Drop deletes the object once both counts are
  // zero.
  void Hold();
  void Drop();
  // Turns the creator's reference into a device-owned one.
  void MakeInternal();
  Core* core() const { return core_.get(); }

protected:
  std::shared_ptr<Core> core_;

private:
  bool counts_default_;
  // Starts at 1 for the reference the creator returns to the application.
  long app_ = 1;
  long internal_ = 0;
};

class DeviceImpl;

class TextureImpl final : public IDirect3DTexture9, public RefBase {
public:
  TextureImpl(std::shared_ptr<Core> core, DeviceImpl* device, UINT width, UINT height, DWORD usage,
              D3DFORMAT format, D3DPOOL pool, bool counted);
  ~TextureImpl() override;
  // Makes the GL side (under the core's Current guard); false on failure.
  bool Init();

  ULONG AddRef() override { return AppAddRef(); }
  ULONG Release() override { return AppRelease(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD GetLevelCount() override { return 1; }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;

  // Uploads the CPU copy to GL.
  void Upload();
  // The framebuffer drawing into this texture (made on first use); 0 when not renderable.
  GLuint Framebuffer();

  UINT width, height;
  DWORD usage;
  D3DFORMAT format;
  D3DPOOL pool;
  // From FindFormat; when it is null, Init fails before anything is allocated.
  const FormatInfo* info;
  DeviceImpl* device;
  GLuint tex = 0;
  GLuint fbo = 0;
  // Stays empty for render targets and for default-pool textures without D3DUSAGE_DYNAMIC, and
  // LockRect refuses a texture whose copy is empty.
  std::vector<uint8_t> cpu;
  // Row stride of cpu in bytes, including the hook's padding, so it can exceed width times the
  // pixel size.
  UINT pitch = 0;
  bool locked = false;
  // Set by a lock with D3DLOCK_READONLY; the matching UnlockRect then skips the upload.
  bool lock_readonly = false;
};

class SurfaceImpl final : public IDirect3DSurface9, public RefBase {
public:
  explicit SurfaceImpl(TextureImpl* texture);  // holds the texture
  ~SurfaceImpl() override;
  ULONG AddRef() override { return AppAddRef(); }
  ULONG Release() override { return AppRelease(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override { return texture->GetDevice(device); }
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;

  // The constructor calls Hold on this texture and the destructor calls Drop, so the texture
  // outlives the application's last Release while this surface exists.
  TextureImpl* texture;
};

class VertexBufferImpl final : public IDirect3DVertexBuffer9, public RefBase {
public:
  VertexBufferImpl(std::shared_ptr<Core> core, DeviceImpl* device, UINT length, DWORD usage,
                   DWORD fvf, D3DPOOL pool);
  ULONG AddRef() override { return AppAddRef(); }
  ULONG Release() override { return AppRelease(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

  DeviceImpl* device;
  std::vector<uint8_t> data;
  DWORD usage, fvf;
  D3DPOOL pool;
  bool locked = false;
};

class PixelShaderImpl final : public IDirect3DPixelShader9, public RefBase {
public:
  PixelShaderImpl(std::shared_ptr<Core> core, DeviceImpl* device, std::vector<DWORD> code);
  ~PixelShaderImpl() override;
  ULONG AddRef() override { return AppAddRef(); }
  ULONG Release() override { return AppRelease(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetFunction(void* data, UINT* size) override;

  DeviceImpl* device;
  std::vector<DWORD> code;
  GLuint program = 0;
  GLint loc_target = -1;
  GLint loc_constants = -1;
};

// Device states as Direct3D keeps them.
struct DeviceState {
  DWORD rs[D3DRS_COUNT];
  DWORD tss[D3D_MAX_STAGES][D3DTSS_COUNT];
  DWORD ss[D3D_MAX_STAGES][D3DSAMP_COUNT];
  TextureImpl* tex[D3D_MAX_STAGES];
  DWORD fvf;
  PixelShaderImpl* ps;
  VertexBufferImpl* stream;
  UINT stream_offset, stream_stride;
  // Four floats for each float constant register.
  float psc[D3D_MAX_PS_CONSTANTS][4];
};

struct StateMask {
  std::bitset<D3DRS_COUNT> rs;
  std::bitset<D3DTSS_COUNT> tss[D3D_MAX_STAGES];
  std::bitset<D3DSAMP_COUNT> ss[D3D_MAX_STAGES];
  std::bitset<D3D_MAX_STAGES> tex;
  bool fvf = false, ps = false, stream = false;
  std::bitset<D3D_MAX_PS_CONSTANTS> psc;
  void All();
};

class StateBlockImpl final : public IDirect3DStateBlock9, public RefBase {
public:
  StateBlockImpl(std::shared_ptr<Core> core, DeviceImpl* device);
  ULONG AddRef() override { return AppAddRef(); }
  ULONG Release() override { return AppRelease(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT Capture() override;
  HRESULT Apply() override;

  DeviceImpl* device;
  StateMask mask;
  DeviceState values;
};

// Null passes through as null; any other pointer is taken to be a TextureImpl behind the
// interface.
TextureImpl* AsTexture(IDirect3DBaseTexture9* texture);
SurfaceImpl* AsSurface(IDirect3DSurface9* surface);

}  // namespace zrd3d
