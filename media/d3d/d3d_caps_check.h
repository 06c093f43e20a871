#pragma once
// The adapter capabilities the Direct3D renderer's YUV shaders need.
#include "platform/d3d9/d3d9.h"

// Runs every check (each failing one writes its message to the debugger
// output); false when the display mode cannot be read or any check failed.
bool CheckD3DCaps(IDirect3D9* d3d, const D3DCAPS9& caps);
