#pragma once
// Takes a display's shader from the manager's cache, making and caching it on
// first use (null when it cannot be made), and makes the displays drawn with it.
#include <new>

#include "media/d3d/display.h"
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

// The creator of a display drawn with the shader of cache entry `entry`.
template <typename Display, typename Shader>
CDisplay* CreateShaderDisplay(IDirect3DDevice9* device, CPixelShader** shader_cache, int entry) {
  auto* shader = CachedShader<Shader>(shader_cache, entry, device);
  if (!shader) return nullptr;
  return new (std::nothrow) Display(device, shader);
}
