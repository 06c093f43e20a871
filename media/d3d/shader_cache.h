#pragma once
// Takes a display's shader from the manager's cache, making and caching it on
// first use; null when it cannot be made.
#include <new>

#include "media/d3d/pixel_shader.h"

template <typename Shader>
Shader* CachedShader(CPixelShader** shader_cache, int entry, IDirect3DDevice9* device) {
  auto* shader = static_cast<Shader*>(shader_cache[entry]);
  if (shader) return shader;
  shader = new (std::nothrow) Shader;
  if (!shader) return nullptr;
  if (!shader->Create(device)) {
    delete shader;
    return nullptr;
  }
  shader_cache[entry] = shader;
  return shader;
}
