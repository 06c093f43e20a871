#pragma once
// Planar YUV 4:2:0 to bottom-up 24-bit BGR, the pixel layout of a BMP file.
#include <cstddef>
#include <cstdint>

// Bytes one BGR line takes: 3 x width rounded up to a multiple of 4.
size_t BgrLineSize(int width);

// Writes height lines of BgrLineSize(width) bytes to out (line height-1-i holds
// source row i), padding bytes zero. Y holds height rows of y_line_size bytes;
// U and V hold (height + 1) / 2 rows of y_line_size / 2 bytes. The caller
// checks the size of out; nothing is written unless width >= 1, height >= 1
// and y_line_size >= max(width, 2).
void Yuv420ToBgr24(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                   int y_line_size, int width, int height);
