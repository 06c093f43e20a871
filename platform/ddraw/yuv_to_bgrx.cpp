#include "platform/ddraw/yuv_to_bgrx.h"

#include <cstddef>

namespace zrddraw {

namespace {

// The source position destination position d takes, sampled at its centre.
int64_t Sample(int64_t d, int src_start, int src_size, int dest_size) {
  return src_start + ((2 * d + 1) * src_size) / (2 * static_cast<int64_t>(dest_size));
}

// The source span [first, first + count) the visible destination span
// [clip, clip + clip_size) samples.
void SourceSpan(int src_start, int src_size, int dest_size, int clip, int clip_size, int* first,
                int* count) {
  const int64_t a = Sample(clip, src_start, src_size, dest_size);
  const int64_t b = Sample(static_cast<int64_t>(clip) + clip_size - 1, src_start, src_size, dest_size);
  *first = static_cast<int>(a);
  *count = static_cast<int>(b - a + 1);
}

// An unstretched span to even bounds: *skip, the pixels added before it,
// and *dest, its size now.
void Widen(int* first, int* count, int* skip, int* dest) {
  *skip = *first % 2;
  *first -= *skip;
  *count += *skip;
  *count += *count % 2;
  *dest = *count;
}

}  // namespace

bool ConvertScaled(zryuv::YuvToRgb32& converter, const YuvPlanes& p, const ScaleArea& a,
                   uint32_t* out, int out_stride) {
  if (a.src_w <= 0 || a.src_h <= 0 || a.dest_w <= 0 || a.dest_h <= 0 || a.clip_w <= 0 ||
      a.clip_h <= 0) {
    return false;
  }
  // Only the visible part is converted: the source span it samples, stretched
  // to the visible size. Chroma samples cover pixel pairs from an even start,
  // and libswscale converts odd sizes unlike even ones: an unstretched span
  // is widened to even bounds (the pixels added are converted and left out;
  // the surface's planes hold them: its pitch is even and its chroma rows
  // cover an odd last row). A stretched span takes its chroma from the sample
  // of its first pixel onwards.
  int x = 0, w = 0, y = 0, h = 0;
  SourceSpan(a.src_x, a.src_w, a.dest_w, a.clip_x, a.clip_w, &x, &w);
  SourceSpan(a.src_y, a.src_h, a.dest_h, a.clip_y, a.clip_h, &y, &h);
  zryuv::YuvToRgb32::Part part{0, 0, a.clip_w, a.clip_h};
  int dest_w = a.clip_w, dest_h = a.clip_h;
  if (a.src_w == a.dest_w) Widen(&x, &w, &part.x, &dest_w);
  if (a.src_h == a.dest_h) Widen(&y, &h, &part.y, &dest_h);
  const size_t chroma_row = static_cast<size_t>(y / 2) * p.chroma_pitch;
  zryuv::Planes planes{};
  planes.y = p.y + static_cast<size_t>(y) * p.y_pitch + x;
  planes.y_stride = p.y_pitch;
  planes.u_stride = p.chroma_pitch;
  planes.nv12 = p.nv12;
  if (p.nv12) {
    planes.u = p.u + chroma_row + static_cast<size_t>(x / 2) * 2;
  } else {
    planes.u = p.u + chroma_row + x / 2;
    planes.v = p.v + chroma_row + x / 2;
    planes.v_stride = p.chroma_pitch;
  }
  return converter.Convert(planes, w, h, out, out_stride, dest_w, dest_h, part);
}

}  // namespace zrddraw
