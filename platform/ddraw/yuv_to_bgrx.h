#pragma once
// YUV 4:2:0 to 32-bit BGRX with the BT.601 studio-range equations in fixed
// point, scaled by nearest sample.
#include <cstdint>

namespace zrddraw {

struct YuvPlanes {
  const uint8_t* y;
  const uint8_t* u;  // NV12: the interleaved U, V plane
  const uint8_t* v;  // NV12: unused
  int y_pitch;
  int chroma_pitch;
  int chroma_rows;  // rows the chroma plane(s) hold; later rows repeat the last
  bool nv12;
};

// One pixel, as the equations give it: 0x00RRGGBB.
uint32_t YuvToBgrx(int y, int u, int v);

// Region of the source (src_x, src_y, src_w, src_h) stretched to dest_w x
// dest_h; only the part of the destination at (clip_x, clip_y) of size
// clip_w x clip_h is written, row by row to out (out_stride pixels apart).
struct ScaleArea {
  int src_x, src_y, src_w, src_h;
  int dest_w, dest_h;
  int clip_x, clip_y, clip_w, clip_h;
};
void ConvertScaled(const YuvPlanes& planes, const ScaleArea& area, uint32_t* out, int out_stride);

}  // namespace zrddraw
