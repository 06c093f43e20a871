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

// The one-texture-pair quad over rect, for the orientation mode.
bool WriteTex1Quad(IDirect3DVertexBuffer9* vertices, const RECT& rect, int mode, DWORD lock_flags);

// The three-texture-pair quad over rect (all pairs equal), for the orientation mode.
bool WriteTex3Quad(IDirect3DVertexBuffer9* vertices, const RECT& rect, int mode, DWORD lock_flags);

// Uploads a tightly packed picture into texture 0 of a display (locked with
// D3DLOCK_DISCARD); false, reported, when it cannot be locked.
bool UploadPicture(IDirect3DTexture9* texture, const uint8_t* picture, int row_bytes, int rows);

// Draws a quad as a triangle fan from its vertex buffer; failures are reported.
void DrawQuadFan(IDirect3DDevice9* device, IDirect3DVertexBuffer9* vertices, UINT stride);

class CShader_YUV420;
// The Y, U and V plane textures on the YUV 4:2:0 shader's stages, then the
// TEX3 quad; failures are reported.
void DrawYuv420Planes(IDirect3DDevice9* device, const CShader_YUV420& shader,
                      IDirect3DTexture9* const planes[3], IDirect3DVertexBuffer9* vertices);

// Releases a device object and forgets it.
template <typename T>
void ReleaseInto(T** object) {
  if (*object) (*object)->Release();
  *object = nullptr;
}
