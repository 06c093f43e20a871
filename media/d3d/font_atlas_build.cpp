// Building the glyph atlas: font, layout, the GDI painting and the texture.
#include <cmath>
#include <cstring>

#include "media/d3d/font_atlas_text.h"

namespace {

constexpr uint32_t kStartSide = 128;
// Far beyond any real texture limit: a font that never fits fails the build.
constexpr uint32_t kLargestSide = 1u << 15;
// Each shrink round takes 10 % off; this many rounds reach far below one pixel.
constexpr int kMaxShrinkRounds = 64;

// Releases the GDI objects of one build on every path. The context goes
// first: a font or bitmap still selected into it cannot be deleted.
struct GdiScope {
  HDC dc = nullptr;
  HFONT font = nullptr;
  HBITMAP bitmap = nullptr;
  ~GdiScope() {
    if (dc) DeleteDC(dc);
    if (bitmap) DeleteObject(bitmap);
    if (font) DeleteObject(font);
  }
};

}  // namespace

FontAtlasText::FontAtlasText(const char* face, unsigned int point_size) : point_size_(point_size) {
  if (face) std::memcpy(face_, face, strnlen(face, kFaceSize - 1));
}

FontAtlasText::~FontAtlasText() { Release(); }

HFONT FontAtlasText::MakeFont(HDC dc) const {
  const int dpi = static_cast<int>(static_cast<float>(GetDeviceCaps(dc, LOGPIXELSY)) * text_scale_);
  const int height = -MulDiv(static_cast<int>(point_size_), dpi, 72);
  if (height == 0) return nullptr;  // scaled below one pixel
  return CreateFontA(height, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH, face_);
}

// Replaces *font with one made at the current text scale and selects it.
HRESULT FontAtlasText::LayOutFont(HDC dc, HFONT* font) {
  HFONT made = MakeFont(dc);
  if (!made) return E_FAIL;
  SelectObject(dc, made);  // just made: the selection cannot fail
  if (*font) DeleteObject(*font);
  *font = made;
  return PaintAlphabet(dc, true);
}

HRESULT FontAtlasText::PaintAlphabet(HDC dc, bool measure_only) {
  SIZE size{};
  if (!GetTextExtentPoint32A(dc, "x", 1, &size)) return E_FAIL;
  spacing_ = static_cast<uint32_t>(std::ceil(static_cast<float>(size.cy) * 0.3f));
  uint32_t x = spacing_, y = 0;
  for (int c = kFirstChar; c <= kLastChar; ++c) {
    const char text[2] = {static_cast<char>(c), 0};
    if (!GetTextExtentPoint32A(dc, text, 1, &size)) return E_FAIL;
    const uint32_t cx = static_cast<uint32_t>(size.cx), cy = static_cast<uint32_t>(size.cy);
    if (x + spacing_ + cx > texture_width_) {
      x = spacing_;
      y += cy + 1;
    }
    if (y + cy > texture_height_) return D3DERR_MOREDATA;
    if (!measure_only) {
      if (!ExtTextOutA(dc, static_cast<int>(x), static_cast<int>(y), ETO_OPAQUE, nullptr, text, 1,
                       nullptr))
        return E_FAIL;
      float* cell = glyph_[c - kFirstChar];
      cell[0] = static_cast<float>(x - spacing_) / texture_width_;
      cell[1] = static_cast<float>(y) / texture_height_;
      cell[2] = static_cast<float>(x + cx + spacing_) / texture_width_;
      cell[3] = static_cast<float>(y + cy) / texture_height_;
    }
    x += cx + 2 * spacing_;
  }
  return S_OK;
}

HRESULT FontAtlasText::BuildAtlas(IDirect3DDevice9* device) {
  text_scale_ = 1.0f;
  device_ = device;
  if (!device_) return E_FAIL;
  GdiScope gdi;
  gdi.dc = CreateCompatibleDC(nullptr);
  if (!gdi.dc) return E_FAIL;
  SetMapMode(gdi.dc, MM_TEXT);

  // The smallest square power-of-two atlas the alphabet fits in.
  texture_width_ = texture_height_ = kStartSide;
  HRESULT hr = LayOutFont(gdi.dc, &gdi.font);
  while (hr == D3DERR_MOREDATA && texture_width_ < kLargestSide) {
    texture_width_ *= 2;
    texture_height_ *= 2;
    hr = PaintAlphabet(gdi.dc, true);
  }
  if (FAILED(hr)) return hr;

  // Narrower adapters get the atlas at their largest size and a smaller font.
  D3DCAPS9 caps{};
  if (FAILED(device_->GetDeviceCaps(&caps))) return E_FAIL;
  if (caps.MaxTextureWidth < texture_width_) {
    if (caps.MaxTextureWidth == 0) return E_FAIL;
    text_scale_ = static_cast<float>(caps.MaxTextureWidth) / static_cast<float>(texture_width_);
    texture_width_ = texture_height_ = caps.MaxTextureWidth;
    hr = D3DERR_MOREDATA;
    for (int round = 0; hr == D3DERR_MOREDATA; ++round) {
      if (round == kMaxShrinkRounds) return E_FAIL;
      if (round > 0) text_scale_ *= 0.9f;
      hr = LayOutFont(gdi.dc, &gdi.font);
    }
    if (FAILED(hr)) return hr;
  }

  IDirect3DTexture9* texture = nullptr;
  hr = device_->CreateTexture(texture_width_, texture_height_, 1, 0, D3DFMT_A4R4G4B4,
                              D3DPOOL_MANAGED, &texture, nullptr);
  if (FAILED(hr)) return hr;
  if (texture_) texture_->Release();
  texture_ = texture;

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(texture_width_);
  info.bmiHeader.biHeight = -static_cast<LONG>(texture_height_);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  gdi.bitmap = CreateDIBSection(gdi.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!gdi.bitmap || !bits) return E_FAIL;
  SelectObject(gdi.dc, gdi.bitmap);  // just made: the selection cannot fail
  SetTextColor(gdi.dc, 0x00FFFFFF);
  SetBkColor(gdi.dc, 0x00000000);
  SetTextAlign(gdi.dc, TA_TOP);
  hr = PaintAlphabet(gdi.dc, false);
  if (FAILED(hr)) return hr;
  GdiFlush();
  return FillTexture(static_cast<const uint32_t*>(bits));
}

// White texels whose alpha is the top four bits of the painted text's blue.
HRESULT FontAtlasText::FillTexture(const uint32_t* dib_pixels) {
  D3DLOCKED_RECT locked{};
  const HRESULT hr = texture_->LockRect(0, &locked, nullptr, 0);
  if (FAILED(hr)) return hr;
  for (uint32_t row = 0; row < texture_height_; ++row) {
    auto* texels = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(locked.pBits) +
                                               static_cast<size_t>(locked.Pitch) * row);
    const uint32_t* pixels = dib_pixels + static_cast<size_t>(texture_width_) * row;
    for (uint32_t col = 0; col < texture_width_; ++col) {
      const uint16_t alpha = static_cast<uint16_t>((pixels[col] >> 4) & 0x0F);
      texels[col] = alpha ? static_cast<uint16_t>((alpha << 12) | 0x0FFF) : 0;
    }
  }
  texture_->UnlockRect(0);
  return S_OK;
}

void FontAtlasText::Release() {
  ReleaseDrawResources();
  if (texture_) texture_->Release();
  texture_ = nullptr;
  device_ = nullptr;
}
