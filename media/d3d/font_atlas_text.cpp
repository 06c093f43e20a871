#include "media/d3d/font_atlas_text.h"

#include <cstring>

// The glyph atlas is not built in this version: the manager keeps no atlas
// and draws no dynamic text.
FontAtlasText::FontAtlasText(const char* face, unsigned int point_size) : point_size_(point_size) {
  if (face) std::memcpy(face_, face, strnlen(face, kFaceSize - 1));
}

FontAtlasText::~FontAtlasText() { Release(); }

HRESULT FontAtlasText::BuildAtlas(IDirect3DDevice9* device) {
  device_ = device;
  return E_FAIL;
}

HRESULT FontAtlasText::CreateDrawResources() { return E_FAIL; }

HRESULT FontAtlasText::DrawString(float, float, D3DCOLOR, const char*) {
  return device_ ? S_OK : E_FAIL;
}

void FontAtlasText::ReleaseDrawResources() {}

void FontAtlasText::Release() {
  ReleaseDrawResources();
  device_ = nullptr;
}
