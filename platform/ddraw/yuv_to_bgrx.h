#pragma once
// The blit's conversion: a region of a YV12 or NV12 surface stretched to the
// destination, of which only the visible part is converted.
#include <cstdint>

#include "platform/yuvrgb/yuv_to_rgb32.h"

namespace zrddraw {

struct YuvPlanes {
  const uint8_t* y;
  const uint8_t* u;  // NV12: the interleaved U, V plane
  const uint8_t* v;  // NV12: unused
  int y_pitch;
  int chroma_pitch;
  bool nv12;
};

// Region of the source (src_x, src_y, src_w, src_h) stretched to dest_w x
// dest_h; only the part of the destination at (clip_x, clip_y) of size
// clip_w x clip_h is written, row by row to out (out_stride pixels apart),
// as 0x..RRGGBB pixels (top byte not defined).
struct ScaleArea {
  int src_x, src_y, src_w, src_h;
  int dest_w, dest_h;
  int clip_x, clip_y, clip_w, clip_h;
};
bool ConvertScaled(zryuv::YuvToRgb32& converter, const YuvPlanes& planes, const ScaleArea& area,
                   uint32_t* out, int out_stride);

}  // namespace zrddraw
