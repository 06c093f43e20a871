#pragma once
// The decoded picture a player hands to a video renderer: planar YUV 4:2:0.
#include <cstdint>

struct RenderPicture {
  const uint8_t* y_plane0;  // the Y plane (kept for the decoder's layout; renderers read y_plane)
  const uint8_t* y_plane;
  const uint8_t* u_plane;
  const uint8_t* v_plane;
  int32_t width;
  int32_t height;
  // Bytes per Y row; U and V rows are y_line_size / 2 bytes apart.
  int32_t y_line_size;
  int32_t output_mode;  // the decoder's output mode; not read by renderers
};
