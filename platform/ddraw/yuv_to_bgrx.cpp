#include "platform/ddraw/yuv_to_bgrx.h"

#include <algorithm>
#include <vector>

namespace zrddraw {

namespace {

// R = 1.164383 (Y - 16) + 1.596027 (V - 128)
// G = 1.164383 (Y - 16) - 0.391762 (U - 128) - 0.812968 (V - 128)
// B = 1.164383 (Y - 16) + 2.017232 (U - 128)
// with 16 fraction bits; the luma term carries the rounding half.
constexpr int kShift = 16;
constexpr int kY = 76309;
constexpr int kRV = 104597;
constexpr int kGU = 25675;
constexpr int kGV = 53279;
constexpr int kBU = 132201;

struct Tables {
  int y[256], rv[256], gu[256], gv[256], bu[256];
  uint8_t clamp[1024];  // index + 384 for sums from -384 to 639
  Tables() {
    for (int i = 0; i < 256; ++i) {
      y[i] = kY * (i - 16) + (1 << (kShift - 1));
      rv[i] = kRV * (i - 128);
      gu[i] = -kGU * (i - 128);
      gv[i] = -kGV * (i - 128);
      bu[i] = kBU * (i - 128);
    }
    for (int i = 0; i < 1024; ++i) clamp[i] = static_cast<uint8_t>(std::clamp(i - 384, 0, 255));
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

// The chroma's share of R, G and B, the same for the pixels sharing a sample.
struct ChromaTerms {
  int r, g, b;
};

inline ChromaTerms Terms(const Tables& t, int u, int v) {
  return ChromaTerms{t.rv[v], t.gu[u] + t.gv[v], t.bu[u]};
}

inline uint32_t Pixel(const Tables& t, int y, const ChromaTerms& c) {
  const int luma = t.y[y];
  // Arithmetic shift: floor for negative sums, the clamp takes them to 0.
  const uint32_t r = t.clamp[((luma + c.r) >> kShift) + 384];
  const uint32_t g = t.clamp[((luma + c.g) >> kShift) + 384];
  const uint32_t b = t.clamp[((luma + c.b) >> kShift) + 384];
  return (r << 16) | (g << 8) | b;
}

// Source index of each destination position, sampled at the centre.
std::vector<int> SampleMap(int first, int count, int src_start, int src_size, int dest_size) {
  std::vector<int> map(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int64_t d = first + i;
    map[static_cast<size_t>(i)] =
        src_start + static_cast<int>(((2 * d + 1) * src_size) / (2 * static_cast<int64_t>(dest_size)));
  }
  return map;
}

}  // namespace

uint32_t YuvToBgrx(int y, int u, int v) {
  const Tables& t = T();
  return Pixel(t, y & 0xFF, Terms(t, u & 0xFF, v & 0xFF));
}

void ConvertScaled(const YuvPlanes& p, const ScaleArea& a, uint32_t* out, int out_stride) {
  if (a.clip_w <= 0 || a.clip_h <= 0 || a.dest_w <= 0 || a.dest_h <= 0) return;
  const Tables& t = T();
  const std::vector<int> cols = SampleMap(a.clip_x, a.clip_w, a.src_x, a.src_w, a.dest_w);
  const std::vector<int> rows = SampleMap(a.clip_y, a.clip_h, a.src_y, a.src_h, a.dest_h);
  const int last_chroma_row = std::max(p.chroma_rows, 1) - 1;
  for (int r = 0; r < a.clip_h; ++r) {
    const int sy = rows[static_cast<size_t>(r)];
    const uint8_t* yrow = p.y + static_cast<size_t>(sy) * p.y_pitch;
    const size_t crow = static_cast<size_t>(std::min(sy / 2, last_chroma_row)) * p.chroma_pitch;
    uint32_t* dst = out + static_cast<size_t>(r) * out_stride;
    // NV12 keeps U, V pairs in one plane; YV12 has a plane each.
    const uint8_t* urow = p.u + crow;
    const uint8_t* vrow = p.nv12 ? urow + 1 : p.v + crow;
    const int step = p.nv12 ? 2 : 1;
    if (a.src_w == a.dest_w) {
      // Same width: pixels in pairs that share a chroma sample.
      const uint8_t* ys = yrow + a.src_x + a.clip_x;
      int x = a.src_x + a.clip_x, c = 0;
      if (x % 2 && c < a.clip_w) {  // the second of a pair comes first
        dst[c] = Pixel(t, ys[c], Terms(t, urow[(x / 2) * step], vrow[(x / 2) * step]));
        ++c;
      }
      const uint8_t* us = urow + ((x + c) / 2) * step;
      const uint8_t* vs = vrow + ((x + c) / 2) * step;
      for (; c + 1 < a.clip_w; c += 2, us += step, vs += step) {
        const ChromaTerms terms = Terms(t, *us, *vs);
        dst[c] = Pixel(t, ys[c], terms);
        dst[c + 1] = Pixel(t, ys[c + 1], terms);
      }
      if (c < a.clip_w) dst[c] = Pixel(t, ys[c], Terms(t, *us, *vs));
      continue;
    }
    int last_sample = -1;
    ChromaTerms terms{};
    for (int c = 0; c < a.clip_w; ++c) {
      const int sx = cols[static_cast<size_t>(c)];
      const int sample = (sx / 2) * step;
      if (sample != last_sample) {
        terms = Terms(t, urow[sample], vrow[sample]);
        last_sample = sample;
      }
      dst[c] = Pixel(t, yrow[sx], terms);
    }
  }
}

}  // namespace zrddraw
