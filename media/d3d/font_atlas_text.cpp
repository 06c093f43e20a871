// Drawing strings from the glyph atlas, and the states the drawing needs.
#include "media/d3d/font_atlas_text.h"

#include "media/d3d/quad_vertex.h"
#include "media/d3d/text_draw_states.h"

namespace {

// A batch is drawn once it holds more than this many vertices (50 characters).
constexpr unsigned kFlushAfterVertices = 294;
// A batch is checked after each 6-vertex character, so it can reach 294 + 6 = 300 vertices before
// a flush; this assertion holds that within the buffer.
static_assert(kFlushAfterVertices + 6 <= FontAtlasText::kVertexBufferBytes / sizeof(QuadVertex1),
              "a batch fits the vertex buffer");

template <typename T>
void ReleaseInto(T** object) {
  if (*object) (*object)->Release();
  *object = nullptr;
}

}  // namespace

// Asks whether the current render target's format supports post-pixel-shader blending in the
// adapter's display mode. If the Direct3D object or the render target cannot be obtained, it
// answers true.
bool FontAtlasText::AlphaBlendingAvailable() const {
  IDirect3D9* d3d = nullptr;
  IDirect3DSurface9* target = nullptr;
  bool available = true;
  if (SUCCEEDED(device_->GetDirect3D(&d3d)) && d3d &&
      SUCCEEDED(device_->GetRenderTarget(0, &target)) && target) {
    D3DCAPS9 caps{};
    D3DDISPLAYMODE mode{};
    D3DSURFACE_DESC desc{};
    device_->GetDeviceCaps(&caps);
    d3d->GetAdapterDisplayMode(caps.AdapterOrdinal, &mode);
    target->GetDesc(&desc);
    available = SUCCEEDED(d3d->CheckDeviceFormat(
        caps.AdapterOrdinal, caps.DeviceType, mode.Format,
        D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_SURFACE,
        desc.Format));
  }
  // Each interface is released on every path, including when only the first query succeeded.
  if (target) target->Release();
  if (d3d) d3d->Release();
  return available;
}

// Between BeginStateBlock and EndStateBlock the calls are recorded into block rather than only
// applied: the atlas texture, depth off, blending, and whatever SetTextDrawStates sets.
HRESULT FontAtlasText::RecordStateBlock(bool alpha_blending, IDirect3DStateBlock9** block) {
  HRESULT hr = device_->BeginStateBlock();
  if (FAILED(hr)) return hr;
  IDirect3DDevice9* d = device_;
  d->SetTexture(0, texture_);
  d->SetRenderState(D3DRS_ZENABLE, FALSE);
  if (alpha_blending) {
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  } else {
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  }
  SetTextDrawStates(d);
  return device_->EndStateBlock(block);
}

// Needs BuildAtlas to have set device_ and texture_; existing resources are released first, so a
// repeated call replaces them.
HRESULT FontAtlasText::CreateDrawResources() {
  if (!device_ || !texture_) return E_FAIL;
  ReleaseDrawResources();
  HRESULT hr = device_->CreateVertexBuffer(kVertexBufferBytes,
                                           D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, 0,
                                           D3DPOOL_DEFAULT, &vertices_, nullptr);
  if (FAILED(hr)) {
    vertices_ = nullptr;
    return hr;
  }
  // Blending is decided once, so both recorded blocks cover the same states.
  const bool alpha_blending = AlphaBlendingAvailable();
  // Both blocks hold the same states: the first captures the caller's values
  // before a string, the second sets the text's.
  hr = RecordStateBlock(alpha_blending, &saved_state_);
  if (SUCCEEDED(hr)) hr = RecordStateBlock(alpha_blending, &text_state_);
  // After a failure, no partial set remains; DrawString checks all three pointers.
  if (FAILED(hr)) ReleaseDrawResources();
  return hr;
}

void FontAtlasText::ReleaseDrawResources() {
  ReleaseInto(&vertices_);
  ReleaseInto(&saved_state_);
  ReleaseInto(&text_state_);
}

float FontAtlasText::line_height() const {
  // The first character's cell height in atlas texels, divided by text_scale_ to give screen
  // pixels; a 16-texel cell at scale 0.5 gives 32.
  return (glyph_[0][3] - glyph_[0][1]) * texture_height_ / text_scale_;
}

HRESULT FontAtlasText::DrawString(float x, float y, D3DCOLOR color, const char* text) {
  if (!device_ || !text) return E_FAIL;
  // Drawing resources lost with a failed re-creation after a reset.
  if (!vertices_ || !saved_state_ || !text_state_) return E_FAIL;
  // Capture stores the caller's current values of the recorded states, and every exit path applies
  // them back.
  saved_state_->Capture();
  text_state_->Apply();
  device_->SetFVF(kFvfTex1);
  device_->SetPixelShader(nullptr);
  device_->SetStreamSource(0, vertices_, 0, sizeof(QuadVertex1));

  // The blank margins around each glyph are atlas texels: on the screen they
  // are as wide as the glyphs' scale makes them, so a shrunk atlas still
  // draws strings at the unscaled font's size and advance.
  const float spacing = static_cast<float>(spacing_) / text_scale_;
  // Each cell starts spacing_ texels before its glyph, so x steps back one margin.
  x -= spacing;
  const float line_start = x;
  void* locked = nullptr;
  HRESULT hr = vertices_->Lock(0, 0, &locked, D3DLOCK_DISCARD);
  if (FAILED(hr)) {
    saved_state_->Apply();
    return hr;
  }
  auto* v = static_cast<QuadVertex1*>(locked);
  unsigned count = 0;
  const float space_height = line_height();
  // Bytes are read as unsigned, so characters above 127 compare against the range instead of going
  // negative.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    const unsigned c = *p;
    if (c == '\n') {
      x = line_start;
      y += space_height;
      continue;
    }
    // Characters outside the atlas range are skipped without advancing x.
    if (c < kFirstChar || c > kLastChar) continue;
    const float* cell = glyph_[c - kFirstChar];
    const float w = (cell[2] - cell[0]) * texture_width_ / text_scale_;
    const float h = (cell[3] - cell[1]) * texture_height_ / text_scale_;
    if (c != ' ') {
      const float l = x - 0.5f, t = y - 0.5f, r = x + w - 0.5f, b = y + h - 0.5f;
      // Two triangles, (l,b)(l,t)(r,b) and (r,t)(r,b)(l,t), cover the cell; the non-indexed
      // triangle list needs all six vertices.
      const QuadVertex1 corners[6] = {
          {l, b, 0.9f, 1.0f, color, cell[0], cell[3]}, {l, t, 0.9f, 1.0f, color, cell[0], cell[1]},
          {r, b, 0.9f, 1.0f, color, cell[2], cell[3]}, {r, t, 0.9f, 1.0f, color, cell[2], cell[1]},
          {r, b, 0.9f, 1.0f, color, cell[2], cell[3]}, {l, t, 0.9f, 1.0f, color, cell[0], cell[1]}};
      for (const QuadVertex1& corner : corners) v[count++] = corner;
      // A full batch is flushed mid-string: unlock, draw count/3 triangles, and lock again with
      // D3DLOCK_DISCARD to start a fresh batch.
      if (count > kFlushAfterVertices) {
        vertices_->Unlock();
        device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, count / 3);
        count = 0;
        hr = vertices_->Lock(0, 0, &locked, D3DLOCK_DISCARD);
        if (FAILED(hr)) {
          saved_state_->Apply();
          return hr;
        }
        v = static_cast<QuadVertex1*>(locked);
      }
    }
    // The advance is the cell width minus both margins: a cell of cx + 2*spacing_ texels advances
    // cx / text_scale_ pixels. Spaces advance without drawing.
    x += w - 2.0f * spacing;
  }
  vertices_->Unlock();
  // count grows in steps of six, so count / 3 is the exact triangle count of the remainder.
  if (count > 0) device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, count / 3);
  saved_state_->Apply();
  return S_OK;
}
