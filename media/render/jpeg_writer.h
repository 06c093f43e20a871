#pragma once
// JPEG compression of planar YUV 4:2:0 pictures into memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

// A destination manager (made once per compressor) that collects the
// compressed stream in buffer and keeps the byte count in *size. A stream
// longer than capacity ends the compression with a libjpeg error.
void jpeg_memory_dest(j_compress_ptr cinfo, uint8_t* buffer, size_t capacity, size_t* size);

struct Yuv420Planes {
  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
  int y_line_size;  // U and V rows are y_line_size / 2 bytes apart
  int width;
  int height;
};

// Baseline JPEG at the given quality, 4:2:0, from the planes as they are (raw
// YCbCr input, no colour conversion). Only whole 16-row bands are written: the
// image height is height rounded down to a multiple of 16. Y must hold height
// rows of y_line_size bytes, U and V (height + 1) / 2 rows of y_line_size / 2.
// True with the stream in out[0 .. *size); false when nothing is left after
// rounding, the sizes are unusable, the stream exceeds capacity or libjpeg fails.
bool EncodeYuv420Jpeg(const Yuv420Planes& planes, int quality, uint8_t* out, size_t capacity,
                      size_t* size);
