// The device's scene calls and drawing: a draw binds the target, applies
// the render states, the texture stages and the program, and feeds the
// vertices straight from the buffer's memory.
#include <algorithm>

#include "platform/d3d9/device.h"
#include "platform/d3d9/hooks.h"

namespace zrd3d {

namespace {

// Maps a D3DBLEND factor to GL; any factor not listed here falls back to GL_ONE.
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

// Maps a D3DCMP function to GL; D3DCMP_ALWAYS and any unknown value both become GL_ALWAYS.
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

// Maps a texture address mode to a GL wrap mode; wrap and any mode not listed become GL_REPEAT.
GLint WrapOf(DWORD a) {
  switch (a) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    default: return GL_REPEAT;
  }
}

// The GL mode and vertex count of count primitives; false for a primitive
// type the code above does not draw (it draws fans and triangle lists).
bool PrimitiveShape(D3DPRIMITIVETYPE type, UINT count, GLenum* mode, size_t* vertices) {
  // A list takes three vertices per triangle, and a fan takes two plus one per triangle: 4
  // triangles need 12 list vertices or 6 fan vertices. The count is widened to size_t first, so
  // the product cannot wrap in UINT.
  switch (type) {
    case D3DPT_TRIANGLELIST: *mode = GL_TRIANGLES; *vertices = 3 * size_t{count}; return true;
    case D3DPT_TRIANGLEFAN: *mode = GL_TRIANGLE_FAN; *vertices = count + size_t{2}; return true;
    default: return false;
  }
}

// Where a pre-transformed vertex keeps its parts.
struct VertexLayout {
  // Set only when the FVF has D3DFVF_DIFFUSE; diffuse is then the byte offset of the 4-byte packed
  // colour.
  bool has_diffuse = false;
  size_t diffuse = 0;
  // Byte offset of the first texture coordinate set; later sets follow at 8 bytes apiece.
  size_t tex_at = 0;
  UINT tex_count = 0;
  // Bytes one vertex needs. It is checked against the stride, and Draw uses it to bound the last
  // vertex.
  size_t size = 0;
};

// False unless the FVF is pre-transformed and its vertex fits the stride.
bool LayoutOf(DWORD fvf, UINT stride, VertexLayout* out) {
  // Only D3DFVF_XYZRHW is accepted. Its position is four floats, so the parts after it start at
  // byte 16.
  if ((fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZRHW) return false;
  size_t offset = 16;
  out->has_diffuse = (fvf & D3DFVF_DIFFUSE) != 0;
  if (out->has_diffuse) {
    out->diffuse = offset;
    offset += 4;
  }
  // Specular is never read, but it still takes 4 bytes, so it moves the texture coordinates along.
  if (fvf & D3DFVF_SPECULAR) offset += 4;
  // At most 8 coordinate sets are taken, each as two floats, matching attributes 2 to 9. Example:
  // XYZRHW|DIFFUSE|TEX1 gives diffuse at 16, tex_at 20 and size 28, so any stride of 28 or more
  // passes.
  out->tex_count = std::min<UINT>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, 8);
  out->tex_at = offset;
  offset += 8 * size_t{out->tex_count};
  out->size = offset;
  return stride >= offset;
}

void ApplyRenderStates(const DWORD* rs) {
  // Blend and alpha test are set on or off on every draw, because GL keeps the previous draw's
  // setting otherwise.
  if (rs[D3DRS_ALPHABLENDENABLE]) {
    glEnable(GL_BLEND);
    glBlendFunc(BlendOf(rs[D3DRS_SRCBLEND]), BlendOf(rs[D3DRS_DESTBLEND]));
  } else {
    glDisable(GL_BLEND);
  }
  if (rs[D3DRS_ALPHATESTENABLE]) {
    glEnable(GL_ALPHA_TEST);
    // Only the low byte of the reference counts, scaled to 0..1: a reference of 0x80 gives
    // 128/255, about 0.502.
    glAlphaFunc(CompareOf(rs[D3DRS_ALPHAFUNC]), (rs[D3DRS_ALPHAREF] & 0xFF) / 255.0f);
  } else {
    glDisable(GL_ALPHA_TEST);
  }
  // Clockwise culling culls GL front faces; counter-clockwise and any other value cull back faces.
  switch (rs[D3DRS_CULLMODE]) {
    case D3DCULL_NONE: glDisable(GL_CULL_FACE); break;
    case D3DCULL_CW: glEnable(GL_CULL_FACE); glCullFace(GL_FRONT); break;
    default: glEnable(GL_CULL_FACE); glCullFace(GL_BACK); break;
  }
  glPolygonMode(GL_FRONT_AND_BACK, rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                                   : rs[D3DRS_FILLMODE] == D3DFILL_POINT   ? GL_POINT
                                                                           : GL_FILL);
  // Bits 1, 2, 4 and 8 enable writes to red, green, blue and alpha. The mask stays in effect after
  // the draw, which is why Clear and ColorFill reset it.
  const DWORD mask = rs[D3DRS_COLORWRITEENABLE];
  glColorMask(mask & 1 ? GL_TRUE : GL_FALSE, mask & 2 ? GL_TRUE : GL_FALSE,
              mask & 4 ? GL_TRUE : GL_FALSE, mask & 8 ? GL_TRUE : GL_FALSE);
}

// Texture stage n on unit n, sampled as its sampler states say.
void BindStages(const DeviceState& state) {
  // Every stage is visited, so a stage with no texture gets texture 0 and no earlier texture stays
  // bound on its unit.
  for (UINT s = 0; s < D3D_MAX_STAGES; ++s) {
    glActiveTexture(GL_TEXTURE0 + s);
    TextureImpl* t = state.tex[s];
    glBindTexture(GL_TEXTURE_2D, t ? t->tex : 0);
    if (!t) continue;
    const DWORD* ss = state.ss[s];
    // Any filter at or above linear samples linearly, anisotropic included; point and none sample
    // nearest. The mip filter is not read.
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
  // Unit 0 is left active, so later texture binds outside this loop land on unit 0.
  glActiveTexture(GL_TEXTURE0);
}

// Attribute 0 the position, 1 the diffuse colour, 2 to 9 the texture
// coordinates; what the vertex lacks gets a constant.
void BindVertices(const uint8_t* base, UINT stride, const VertexLayout& layout) {
  // With no array buffer bound, the attribute pointers below are taken as client memory addresses,
  // here the vertex buffer's own bytes.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, base);
  if (layout.has_diffuse) {
    glEnableVertexAttribArray(1);
    // GL_BGRA as the size reads the packed colour's bytes in D3DCOLOR order and normalizes each
    // one to 0..1.
    glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, base + layout.diffuse);
  } else {
    glDisableVertexAttribArray(1);
    // Without a diffuse colour the attribute reads constant white, so modulating by diffuse leaves
    // the texture unchanged.
    glVertexAttrib4f(1, 1.0f, 1.0f, 1.0f, 1.0f);
  }
  for (UINT i = 0; i < 8; ++i) {
    if (i < layout.tex_count) {
      glEnableVertexAttribArray(2 + i);
      glVertexAttribPointer(2 + i, 2, GL_FLOAT, GL_FALSE, stride, base + layout.tex_at + 8 * i);
    } else {
      glDisableVertexAttribArray(2 + i);
      glVertexAttrib2f(2 + i, 0.0f, 0.0f);
    }
  }
}

}  // namespace

// Scene calls only flip a flag under the core's mutex and touch no GL state. A nested BeginScene,
// or an EndScene outside a scene, is rejected.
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
  // Rectangles are required only when count is nonzero; with count 0 the whole target is cleared.
  if (count && !rects) return D3DERR_INVALIDCALL;
  Current cur(core_.get());
  // A lost device, or a clear without D3DCLEAR_TARGET, succeeds without doing anything. The z and
  // stencil arguments are not used.
  if (Lost() || !(flags & D3DCLEAR_TARGET)) return D3D_OK;
  TextureImpl* t = TargetTexture();
  if (!t || !t->Framebuffer()) return D3DERR_INVALIDCALL;
  glBindFramebuffer(GL_FRAMEBUFFER, t->fbo);
  float c[4];
  ColorOf(color, c);
  // A draw may have left some channels masked by COLORWRITEENABLE, and glClear honours that mask,
  // so all channels are enabled first.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(c[0], c[1], c[2], c[3]);
  if (count == 0) {
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
  } else {
    glEnable(GL_SCISSOR_TEST);
    for (DWORD i = 0; i < count; ++i) {
      // Each rectangle becomes a scissor box in the target's own coordinates, with row 0 at GL row
      // 0. For example, x1 10 and x2 30 give a box 20 pixels wide starting at 10.
      glScissor(rects[i].x1, rects[i].y1, rects[i].x2 - rects[i].x1, rects[i].y2 - rects[i].y1);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return D3D_OK;
}

HRESULT DeviceImpl::SetViewport(const D3DVIEWPORT9* viewport) {
  // Only checks the pointer: nothing is stored, and every draw uses the whole target.
  return viewport ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT DeviceImpl::GetViewport(D3DVIEWPORT9* viewport) {
  if (!viewport) return D3DERR_INVALIDCALL;
  // Reports the full current target with depth 0 to 1, or a zero size when no target is bound.
  TextureImpl* t = TargetTexture();
  *viewport = {0, 0, t ? t->width : 0, t ? t->height : 0, 0.0f, 1.0f};
  return D3D_OK;
}

HRESULT DeviceImpl::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) {
  HRESULT hr;
  if (HookFails("DrawPrimitive", &hr)) return hr;
  Current cur(core_.get());
  VertexBufferImpl* vb = state_.stream;
  // A stride of 0 cannot step through the buffer, so it is refused, as is a missing stream.
  if (!vb || state_.stream_stride == 0) return D3DERR_INVALIDCALL;
  // Byte offset of the first vertex: offset 0, start 10 and stride 28 give byte 280. An offset
  // exactly at the end passes here but leaves nothing available, so Draw rejects it.
  const size_t first = state_.stream_offset + static_cast<size_t>(start) * state_.stream_stride;
  if (first > vb->data.size()) return D3DERR_INVALIDCALL;
  return Draw(type, count, vb->data.data() + first, vb->data.size() - first,
              state_.stream_stride);
}

HRESULT DeviceImpl::Draw(D3DPRIMITIVETYPE type, UINT count, const uint8_t* base, size_t available,
                         UINT stride) {
  GLenum mode;
  size_t vertices;
  VertexLayout layout;
  // The bound covers the last vertex's own bytes rather than a full stride: 6 vertices at stride
  // 32 with a 28-byte layout need 5*32+28 = 168 bytes. These checks run before the lost test, so a
  // bad call fails even on a lost device.
  if (count == 0 || !PrimitiveShape(type, count, &mode, &vertices) ||
      !LayoutOf(state_.fvf, stride, &layout) || (vertices - 1) * stride + layout.size > available)
    return D3DERR_INVALIDCALL;
  // On a lost device the draw is dropped and reported as a success.
  if (Lost()) return D3D_OK;
  TextureImpl* target = TargetTexture();
  if (!target || !target->Framebuffer()) return D3DERR_INVALIDCALL;

  glBindFramebuffer(GL_FRAMEBUFFER, target->fbo);
  glViewport(0, 0, target->width, target->height);
  glDisable(GL_SCISSOR_TEST);
  // Render states, texture stages, program and vertex pointers are all rebuilt from the device
  // state on every draw.
  ApplyRenderStates(state_.rs);
  BindStages(state_);
  UseProgram(*target);
  BindVertices(base, stride, layout);
  glDrawArrays(mode, 0, static_cast<GLsizei>(vertices));
  // All ten attribute arrays are disabled afterwards, so no pointer into the vertex buffer stays
  // enabled once the draw returns.
  for (GLuint i = 0; i < 10; ++i) glDisableVertexAttribArray(i);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return D3D_OK;
}

}  // namespace zrd3d
