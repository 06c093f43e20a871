// The device's states as Direct3D keeps them (defaults, setters and
// getters), and the state blocks that record and re-apply them.
#include <cstring>

#include "platform/d3d9/device.h"
#include "platform/d3d9/hooks.h"

namespace zrd3d {

// Sets render, stage and sampler states to Direct3D's defaults and zeroes the FVF, stream offset
// and stride, and pixel-shader constants. Texture, stream and pixel-shader pointers are not
// touched here, so their holds stay as they were.
void DeviceImpl::DefaultStates() {
  DeviceState& s = state_;
  std::memset(s.rs, 0, sizeof s.rs);
  // Depth testing starts on only when the presentation parameters ask for an automatic depth
  // buffer.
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
    // Stage 0 starts by modulating the texture with the current colour and takes its alpha from
    // the texture. Every later stage starts disabled, which ends the fixed-function blend after
    // stage 0.
    s.tss[i][D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    s.tss[i][D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    s.tss[i][D3DTSS_COLORARG2] = D3DTA_CURRENT;
    s.tss[i][D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    s.tss[i][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    s.tss[i][D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    // Each stage starts on the coordinate set of its own number.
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

HRESULT DeviceImpl::SetRenderState(D3DRENDERSTATETYPE st, DWORD value) {
  HRESULT hr;
  if (HookFails("SetRenderState", &hr)) return hr;
  if (st >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  // While a state block is being recorded, setters write into it and mark the entry in its mask.
  // The live state stays unchanged until the block is applied.
  if (recording_) {
    recording_->mask.rs.set(st);
    recording_->values.rs[st] = value;
  } else {
    state_.rs[st] = value;
  }
  return D3D_OK;
}

HRESULT DeviceImpl::GetRenderState(D3DRENDERSTATETYPE st, DWORD* value) {
  // Getters read the live state, even while a block is being recorded.
  if (st >= D3DRS_COUNT || !value) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  *value = state_.rs[st];
  return D3D_OK;
}

HRESULT DeviceImpl::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
  if (stage >= D3D_MAX_STAGES || !texture) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  *texture = state_.tex[stage];
  // The returned texture carries a reference for the caller.
  if (*texture) state_.tex[stage]->AppAddRef();
  return D3D_OK;
}

HRESULT DeviceImpl::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  HRESULT hr;
  if (HookFails("SetTexture", &hr)) return hr;
  if (stage >= D3D_MAX_STAGES) return D3DERR_INVALIDCALL;
  Current cur(core_.get());
  TextureImpl* t = AsTexture(texture);
  // A texture must be in the default or managed pool; null unbinds the stage.
  if (t && t->pool != D3DPOOL_DEFAULT && t->pool != D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->mask.tex.set(stage);
    recording_->values.tex[stage] = t;
  } else {
    // BindTexture updates the stage outside recording; ApplyState uses the same path.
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
  // Only stream 0 is accepted.
  if (stream != 0) return D3DERR_INVALIDCALL;
  Current cur(core_.get());
  auto* vb = static_cast<VertexBufferImpl*>(buffer);
  if (recording_) {
    recording_->mask.stream = true;
    // The recorded pointer, offset and stride are stored as given; holds are taken only when the
    // block is applied.
    recording_->values.stream = vb;
    recording_->values.stream_offset = offset;
    recording_->values.stream_stride = stride;
    return D3D_OK;
  }
  // The new buffer is held before the old one is dropped, so setting the same buffer again never
  // drops its last hold in between.
  if (vb) vb->Hold();
  if (state_.stream) state_.stream->Drop();
  state_.stream = vb;
  state_.stream_offset = offset;
  state_.stream_stride = stride;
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
  // Same hold-before-drop order as SetStreamSource.
  if (ps) ps->Hold();
  if (state_.ps) state_.ps->Drop();
  state_.ps = ps;
  return D3D_OK;
}

HRESULT DeviceImpl::GetPixelShader(IDirect3DPixelShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  *shader = state_.ps;
  // The caller gets its own reference to the shader.
  if (state_.ps) state_.ps->AppAddRef();
  return D3D_OK;
}

HRESULT DeviceImpl::SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
  // Checking count against the room left after start avoids the overflow that start + count could
  // hit. With start at the maximum, only count 0 passes, and nothing is copied.
  if (!data || start > D3D_MAX_PS_CONSTANTS || count > D3D_MAX_PS_CONSTANTS - start)
    return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(core_->mu);
  for (UINT i = 0; i < count; ++i) {
    if (recording_) {
      recording_->mask.psc.set(start + i);
      // Each constant is four floats (16 bytes) taken from data in order; recording marks each
      // register separately.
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
  // The constants are rows of four floats laid out one after another, so all count of them are
  // copied in one go.
  std::memcpy(data, state_.psc[start], 16 * count);
  return D3D_OK;
}

// ---- state blocks ----

HRESULT DeviceImpl::CreateStateBlock(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9** block) {
  // The block type is not read: every created block captures the full state. Creating a block is
  // refused while one is being recorded.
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
  // The new block receives every setter call until EndStateBlock.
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
    // Hold before drop, as in SetStreamSource, so reapplying the current shader or stream keeps it
    // held.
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

// Copies the live values of the marked entries into v; pointers are copied without taking holds.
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

void StateMask::All() {
  rs.set();
  for (UINT s = 0; s < D3D_MAX_STAGES; ++s) {
    tss[s].set();
    ss[s].set();
  }
  tex.set();
  // Marks every entry, which CreateStateBlock relies on for a full capture.
  fvf = ps = stream = true;
  psc.set();
}

StateBlockImpl::StateBlockImpl(std::shared_ptr<Core> core, DeviceImpl* dev)
    : RefBase(std::move(core), true), device(dev) {
  // Values start zeroed, so entries that a recording never marks are zero and their pointers null.
  std::memset(&values, 0, sizeof values);
}

HRESULT StateBlockImpl::GetDevice(IDirect3DDevice9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  // The caller gets a reference to the device.
  device->AddRef();
  *out = device;
  return D3D_OK;
}

HRESULT StateBlockImpl::Capture() {
  std::lock_guard<std::recursive_mutex> lock(core()->mu);
  // Refreshes only the entries in the block's mask, so a recorded block stays limited to what was
  // recorded.
  device->CaptureState(mask, &values);
  return D3D_OK;
}

HRESULT StateBlockImpl::Apply() {
  // Writes the marked values into the device's live state.
  device->ApplyState(mask, values);
  return D3D_OK;
}

}  // namespace zrd3d
