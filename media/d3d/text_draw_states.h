#pragma once
// The device states both on-screen text drawers use: alpha-tested textured
// quads, diffuse colour modulated by the glyph texture, point sampling.
#include "platform/d3d9/d3d9.h"

void SetTextDrawStates(IDirect3DDevice9* d);
