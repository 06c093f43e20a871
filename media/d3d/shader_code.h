#pragma once
// The compiled pixel-shader programs, each for shader model 3.0 and 2.0.
#include "platform/win32/types.h"

const DWORD* ShaderCodeYuv420(bool ps30);
const DWORD* ShaderCodeYuv422(bool ps30);
const DWORD* ShaderCodeRgb24(bool ps30);
