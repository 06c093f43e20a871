#pragma once
// Pieces every display shares: uploading rows into a locked texture and
// writing the quad.
#include <cstddef>
#include <cstdint>

#include "platform/d3d9/d3d9.h"
#include "platform/gdi/gdi.h"

// One copy when the texture's pitch equals the row bytes, else row by row.
void CopyRows(uint8_t* dest, int pitch, const uint8_t* source, int row_bytes, int rows, int size);

// Texture coordinates of the quad corners (left-top, right-top, right-bottom,
// left-bottom): mode 2 draws rows top-down, any other mode flipped.
const float (*QuadTexCoords(int mode))[2];

// Writes a display's quad into its vertex buffer; lock and unlock failures are
// reported and answer false.
bool WriteQuadVertices(IDirect3DVertexBuffer9* vertices, const void* quad, size_t bytes,
                       DWORD lock_flags);
