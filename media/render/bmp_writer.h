#pragma once
// 24-bit BMP files from bottom-up BGR lines.
#include <cstdint>

// bgr holds height lines of 3 x width bytes rounded up to a multiple of 4.
// 1 when the file was written whole, -1 otherwise (the reason is printed).
int SaveBmpFile(const char* path, const uint8_t* bgr, int width, int height);
