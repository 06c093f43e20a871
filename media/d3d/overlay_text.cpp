/*
 * Renders one string with GDI into a 32-bit memory bitmap, copies it into a dynamic texture of
 * exactly the text's extent, and draws that texture as one screen-space quad. SetText stores the
 * text and font and calls Render, which creates a memory context and font and hands over to
 * Rasterise for the texture, the vertex buffer and the first quad. SetQuad and Draw then reuse
 * those resources, rewriting the four vertices only when the place or colour changes. Texture and
 * vertex buffer live in the default pool, so ReleaseResources must run before a device reset and
 * Render afterwards; SetDevice must come before any rendering.
 */
#include "media/d3d/overlay_text.h"

#include <cstring>

#include "media/d3d/quad_vertex.h"
#include "media/d3d/text_draw_states.h"

namespace {

// Four vertices of a triangle fan; the vertex buffer is created with exactly this size.
constexpr UINT kQuadBytes = 4 * sizeof(QuadVertex1);
static_assert(kQuadBytes == 112, "overlay quad is 112 bytes");

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

OverlayText::~OverlayText() { Release(); }

HRESULT OverlayText::SetText(const char* text, const LOGFONTA* font) {
  // Clearing the whole field first keeps the copy terminated however long the input is.
  std::memset(text_, 0, sizeof text_);
  // The field holds 255 characters and the terminator: longer texts are cut.
  if (text) std::memcpy(text_, text, strnlen(text, kTextSize - 1));
  // A null font keeps the previously stored one.
  if (font) font_ = *font;
  ReleaseResources();
  return Render();
}

bool OverlayText::GetSize(int* width, int* height) const {
  if (width) *width = text_width_;
  if (height) *height = text_height_;
  // The sizes stay at zero until a render has succeeded; the call itself always reports true.
  return true;
}

void OverlayText::ReleaseResources() {
  if (vertices_) vertices_->Release();
  vertices_ = nullptr;
  if (texture_) texture_->Release();
  texture_ = nullptr;
}

void OverlayText::Release() {
  ReleaseResources();
  device_ = nullptr;
}

HRESULT OverlayText::WriteQuad(const RECT& rect, D3DCOLOR color) {
  void* data = nullptr;
  // Offset and size of zero lock the whole buffer; discard lets the driver hand back fresh memory
  // for a buffer that may still be in use.
  const HRESULT hr = vertices_->Lock(0, 0, &data, D3DLOCK_DISCARD);
  if (FAILED(hr)) return hr;
  // Texture coordinates follow the corner order of QuadCorners, so the whole texture covers the
  // rectangle unflipped.
  static const float kUv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  float xy[4][2];
  QuadCorners(rect, xy);
  QuadVertex1 quad[4];
  for (int i = 0; i < 4; ++i) {
    quad[i] = QuadVertex1{xy[i][0], xy[i][1], 0.0f, 1.0f, color, kUv[i][0], kUv[i][1]};
  }
  std::memcpy(data, quad, sizeof quad);
  vertices_->Unlock();
  return S_OK;
}

// Steps 3 to 8 of rendering, with the font selected into the memory context.
HRESULT OverlayText::Rasterise(HDC dc) {
  const int length = static_cast<int>(std::strlen(text_));
  SIZE extent = {0, 0};
  if (!GetTextExtentPoint32A(dc, text_, length, &extent) || extent.cx <= 0 || extent.cy <= 0) {
    return E_FAIL;
  }
  D3DCAPS9 caps = {};
  device_->GetDeviceCaps(&caps);
  if (caps.MaxTextureWidth < static_cast<DWORD>(extent.cx)) return E_FAIL;
  const int w = extent.cx, h = extent.cy;

  HRESULT hr = device_->CreateTexture(static_cast<UINT>(w), static_cast<UINT>(h), 1,
                                      D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                      &texture_, nullptr);
  if (FAILED(hr)) return hr;

  BITMAPINFO info = {};
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = w;
  // A negative height makes the bitmap top-down, so row r of the text starts at source[r * w],
  // matching texture row r.
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    if (bitmap) DeleteObject(bitmap);
    return E_FAIL;
  }
  // The bitmap must be selected out again before it is deleted, which is why the old one is
  // restored after the copy.
  HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkColor(dc, RGB(0, 0, 0));
  SetTextAlign(dc, TA_TOP | TA_LEFT);
  RECT clip = {0, 0, w, h};
  // ETO_OPAQUE fills the clip rectangle with the black background, so every pixel outside the
  // glyphs reads as zero and becomes the translucent box below.
  ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &clip, text_, static_cast<UINT>(length), nullptr);

  D3DLOCKED_RECT locked = {};
  hr = texture_->LockRect(0, &locked, nullptr, 0);
  if (SUCCEEDED(hr)) {
    const auto* source = static_cast<const uint32_t*>(bits);
    auto* dest_row = static_cast<uint8_t*>(locked.pBits);
    // The texture pitch may exceed w * 4, so the destination advances by Pitch while the source
    // advances by w pixels.
    for (int r = 0; r < h; ++r, dest_row += locked.Pitch) {
      auto* dest = reinterpret_cast<uint32_t*>(dest_row);
      for (int c = 0; c < w; ++c) {
        const uint32_t pixel = source[r * w + c];
        // Text keeps its anti-aliased colour, opaque; the box is black, 80 %.
        dest[c] = pixel ? (pixel | 0xFF000000u) : 0xCC000000u;
      }
    }
    texture_->UnlockRect(0);
  }
  SelectObject(dc, old_bitmap);
  DeleteObject(bitmap);
  if (FAILED(hr)) return hr;

  hr = device_->CreateVertexBuffer(kQuadBytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                                   D3DPOOL_DEFAULT, &vertices_, nullptr);
  if (FAILED(hr)) return hr;
  // The quad is written at the stored place and colour, so a re-render after a reset keeps the box
  // where it was.
  hr = WriteQuad(rect_, color_);
  if (FAILED(hr)) return hr;
  text_width_ = w;
  text_height_ = h;
  return S_OK;
}

HRESULT OverlayText::Render() {
  // Empty text or no device fails before anything is created.
  if (text_[0] == '\0' || !device_) return E_FAIL;
  ReleaseResources();
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return E_FAIL;
  // MM_TEXT makes one logical unit one pixel, so the measured extent is the texture size.
  SetMapMode(dc, MM_TEXT);
  HFONT font = CreateFontIndirectA(&font_);
  HRESULT hr = E_FAIL;
  if (font) {
    HGDIOBJ old_font = SelectObject(dc, font);
    hr = Rasterise(dc);
    SelectObject(dc, old_font);
    DeleteObject(font);
  }
  DeleteDC(dc);
  // A partial result is dropped on failure, so Draw's resource check fails instead of drawing
  // half-built state.
  if (FAILED(hr)) ReleaseResources();
  return hr;
}

HRESULT OverlayText::SetQuad(D3DCOLOR color, const RECT* rect) {
  if (!vertices_) return E_FAIL;
  const RECT& place = rect ? *rect : rect_;
  // A null rect reuses the stored place; an unchanged place and colour skip the lock.
  if (SameRect(place, rect_) && color == color_) return S_OK;
  const HRESULT hr = WriteQuad(place, color);
  if (FAILED(hr)) return hr;
  // The stored place and colour change only after the vertices were written.
  rect_ = place;
  color_ = color;
  return S_OK;
}

HRESULT OverlayText::Draw(D3DCOLOR color, const RECT* rect) {
  if (!device_ || !texture_ || !vertices_) return E_FAIL;
  SetQuad(color, rect);
  IDirect3DDevice9* d = device_;
  // Blending is switched on only when the colour's alpha byte is below 0xFF, e.g. 0x80FFFFFF
  // blends while 0xFFFFFFFF draws opaque.
  const bool blend = color < 0xFF000000u;
  if (blend) {
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  }
  SetTextDrawStates(d);

  d->SetFVF(kFvfTex1);
  d->SetPixelShader(nullptr);
  d->SetStreamSource(0, vertices_, 0, sizeof(QuadVertex1));
  d->SetTexture(0, texture_);
  // Four fan vertices give the two triangles of the rectangle.
  d->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);

  // Blending and the alpha test are switched off again so later drawing on the device does not
  // inherit them.
  if (blend) d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  return S_OK;
}
