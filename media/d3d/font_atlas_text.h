#pragma once
// Arbitrary strings over the video from a glyph atlas of one font.
#include <cstddef>
#include <cstdint>

#include "platform/d3d9/d3d9.h"

class FontAtlasText {
public:
  static constexpr size_t kFaceSize = 80;

  FontAtlasText(const char* face, unsigned int point_size);
  ~FontAtlasText();
  FontAtlasText(const FontAtlasText&) = delete;
  FontAtlasText& operator=(const FontAtlasText&) = delete;

  HRESULT BuildAtlas(IDirect3DDevice9* device);
  HRESULT CreateDrawResources();
  HRESULT DrawString(float x, float y, D3DCOLOR color, const char* text);
  void ReleaseDrawResources();
  void Release();

private:
  char face_[kFaceSize] = {};
  uint32_t point_size_;
  uint32_t flags_ = 1;
  IDirect3DDevice9* device_ = nullptr;
};
