#pragma once
// YUV 4:2:0 pictures (BT.601 studio range, as the decoders give them) to rows
// of 32-bit pixels 0x..RRGGBB, through libswscale, scaled by nearest sample.
#include <cstdint>
#include <vector>

struct SwsContext;

namespace zryuv {

// The planes of one picture: planar (u and v their own planes) or NV12 (u is
// the plane of interleaved U, V pairs; v is not read).
struct Planes {
  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
  int y_stride;
  int u_stride;
  int v_stride;
  bool nv12;
};

// Largest side, source or destination, a conversion takes: that of an X window.
constexpr int kMaxSide = 32767;

// Keeps the conversion set up between pictures of the same sizes; one thread
// at a time.
class YuvToRgb32 {
public:
  YuvToRgb32() = default;
  ~YuvToRgb32();
  YuvToRgb32(const YuvToRgb32&) = delete;
  YuvToRgb32& operator=(const YuvToRgb32&) = delete;

  // The width x height picture stretched to dest_w x dest_h, written as
  // dest_h rows of dest_w pixels, out_stride pixels apart; the rest of a row
  // may be written too, but nothing past the last row's pixels. The top byte
  // of a pixel is not defined. The planes hold (height + 1) / 2 chroma rows of
  // (width + 1) / 2 samples. False, and nothing written, for a side below 1
  // or above kMaxSide, a stride shorter than its row, a missing plane, or a
  // conversion libswscale cannot set up.
  bool Convert(const Planes& planes, int width, int height, uint32_t* out, int out_stride,
               int dest_w, int dest_h);

  // The same, but only the part of the stretched picture at (part_x, part_y)
  // of part_w x part_h is written (part_h rows of part_w pixels); false when
  // the part is empty or not inside the picture.
  struct Part {
    int x, y, w, h;
  };
  bool Convert(const Planes& planes, int width, int height, uint32_t* out, int out_stride,
               int dest_w, int dest_h, const Part& part);

private:
  SwsContext* ctx_ = nullptr;
  // libswscale writes rows in steps of 16 pixels: rows that have no room for
  // that are converted here first.
  std::vector<uint32_t> scratch_;
};

}  // namespace zryuv
