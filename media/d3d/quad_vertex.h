#pragma once
// Vertex layouts of the quads the displays and texts draw.
#include <cstdint>

#include "platform/d3d9/d3d9.h"
#include "platform/gdi/gdi.h"

// XYZRHW | DIFFUSE | TEX3: all three coordinate pairs equal.
struct QuadVertex3 {
  float x, y, z, rhw;
  uint32_t diffuse;
  float uv[3][2];
};
static_assert(sizeof(QuadVertex3) == 44, "TEX3 vertex is 44 bytes");

// XYZRHW | DIFFUSE | TEX1.
struct QuadVertex1 {
  float x, y, z, rhw;
  uint32_t diffuse;
  float u, v;
};
static_assert(sizeof(QuadVertex1) == 28, "TEX1 vertex is 28 bytes");

constexpr DWORD kFvfTex3 = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX3;
constexpr DWORD kFvfTex1 = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Corner positions of a rectangle, shifted half a pixel so texel centres meet
// pixel centres: left-top, right-top, right-bottom, left-bottom.
inline void QuadCorners(const RECT& r, float xy[4][2]) {
  const float l = static_cast<float>(r.left) - 0.5f, t = static_cast<float>(r.top) - 0.5f;
  const float rr = static_cast<float>(r.right) - 0.5f, b = static_cast<float>(r.bottom) - 0.5f;
  xy[0][0] = l, xy[0][1] = t;
  xy[1][0] = rr, xy[1][1] = t;
  xy[2][0] = rr, xy[2][1] = b;
  xy[3][0] = l, xy[3][1] = b;
}
