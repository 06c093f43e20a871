#pragma once
// Arbitrary strings over the video from a glyph atlas of one font: the
// printable ASCII characters are painted once into one texture and each string
// is drawn as two triangles per character.
#include <cstddef>
#include <cstdint>

#include "platform/d3d9/d3d9.h"
#include "platform/gdi/gdi.h"

class FontAtlasText {
public:
  static constexpr size_t kFaceSize = 80;
  static constexpr int kFirstChar = 32;
  static constexpr int kLastChar = 126;
  static constexpr UINT kVertexBufferBytes = 9600;

  FontAtlasText(const char* face, unsigned int point_size);
  ~FontAtlasText();
  FontAtlasText(const FontAtlasText&) = delete;
  FontAtlasText& operator=(const FontAtlasText&) = delete;

  HRESULT BuildAtlas(IDirect3DDevice9* device);
  // Lays the alphabet out in the atlas size; draws it and stores the glyph
  // coordinates unless measure_only. D3DERR_MOREDATA when it does not fit.
  HRESULT PaintAlphabet(HDC dc, bool measure_only);
  HRESULT CreateDrawResources();
  HRESULT DrawString(float x, float y, D3DCOLOR color, const char* text);
  void ReleaseDrawResources();
  void Release();

  float text_scale() const { return text_scale_; }
  uint32_t texture_width() const { return texture_width_; }
  uint32_t texture_height() const { return texture_height_; }
  // How far a line feed moves the pen down, in pixels.
  float line_height() const;

private:
  HFONT MakeFont(HDC dc) const;
  HRESULT LayOutFont(HDC dc, HFONT* font);
  HRESULT FillTexture(const uint32_t* dib_pixels);
  HRESULT RecordStateBlock(bool alpha_blending, IDirect3DStateBlock9** block);
  bool AlphaBlendingAvailable() const;

  char face_[kFaceSize] = {};
  uint32_t point_size_;
  uint32_t flags_ = 1;
  IDirect3DDevice9* device_ = nullptr;
  IDirect3DTexture9* texture_ = nullptr;
  IDirect3DVertexBuffer9* vertices_ = nullptr;
  uint32_t texture_width_ = 0;
  uint32_t texture_height_ = 0;
  float text_scale_ = 1.0f;
  float glyph_[kLastChar - kFirstChar + 2][4] = {};
  uint32_t spacing_ = 0;
  IDirect3DStateBlock9* saved_state_ = nullptr;
  IDirect3DStateBlock9* text_state_ = nullptr;
};
