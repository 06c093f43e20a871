/*
 * Builds reference pictures with the ffmpeg program and counts the rendered pixels that differ
 * from them. FfmpegConvert writes a raw frame into a temporary folder, has ffmpeg convert it
 * through the shell, and reads the result back. ColourBlocksRgb24 draws the 16x16 block pattern.
 * ColourBlocksYuv420p sends it through ffmpeg to studio-range YUV and back, which gives both the
 * frame to feed a renderer and the RGB it should show. The two mismatch counters compare pixels
 * against that RGB and skip pixels near block edges.
 */
#include "tests/support/ffmpeg_frames.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/support/temp_dir.h"

namespace zrtest {

namespace {
constexpr char kFfmpeg[] = "/usr/bin/ffmpeg";
}

bool HaveFfmpeg() { return access(kFfmpeg, X_OK) == 0; }

std::vector<uint8_t> FfmpegConvert(const std::vector<uint8_t>& frame, const std::string& from,
                                   int width, int height, const std::string& to,
                                   const std::string& filter) {
  TempDir dir("zr_ffmpeg");
  if (!dir.ok()) return {};
  const std::string in = dir.File("in.raw"), out = dir.File("out.raw");
  {
    // Scoped so the stream is closed, and its bytes flushed, before ffmpeg reads the file.
    std::ofstream file(in, std::ios::binary);
    file.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    if (!file) return {};
  }
  // Every part is ours (formats, sizes, a folder made here): nothing to quote.
  std::string command = std::string(kFfmpeg) + " -nostdin -v error -y -f rawvideo -pix_fmt " +
                        from + " -s " + std::to_string(width) + "x" + std::to_string(height) +
                        " -i " + in;
  if (!filter.empty()) command += " -vf " + filter;
  command += " -f rawvideo -pix_fmt " + to + " " + out;
  // -y lets ffmpeg overwrite the output file; any non-zero result from system gives an empty
  // vector.
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream file(out, std::ios::binary);
  // Reads the whole output file; callers judge success by its size.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

std::vector<uint8_t> ColourBlocksRgb24(int width, int height) {
  static const uint8_t kPalette[][3] = {
      {255, 0, 0}, {0, 255, 0},   {0, 0, 255},  {255, 255, 255}, {0, 0, 0},      {255, 255, 0},
      {0, 255, 255}, {255, 0, 255}, {128, 64, 32}, {32, 160, 96}, {200, 200, 40}, {96, 96, 96}};
  constexpr int kBlock = 16;
  std::vector<uint8_t> rgb;
  rgb.reserve(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Block row times blocks per row, plus block column, mod 12. For width 64 (4 blocks per
      // row), pixel x=20, y=40 is in block row 2, column 1, giving index 9, {32,160,96}.
      const uint8_t* c = kPalette[((y / kBlock) * (width / kBlock) + x / kBlock) % 12];
      rgb.insert(rgb.end(), c, c + 3);
    }
  return rgb;
}

bool ColourBlocksYuv420p(int width, int height, std::vector<uint8_t>* frame,
                         std::vector<uint8_t>* rgb) {
  const std::vector<uint8_t> blocks = ColourBlocksRgb24(width, height);
  *frame = FfmpegConvert(blocks, "rgb24", width, height, "yuv420p", kToStudioRange);
  // yuv420p is a full Y plane plus quarter-size U and V planes: 64x32 gives 2048+512+512 = 3072 =
  // 64*32*3/2.
  if (frame->size() != static_cast<size_t>(width) * height * 3 / 2) return false;
  *rgb = FfmpegConvert(*frame, "yuv420p", width, height, "rgb24", kFromStudioRange);
  return rgb->size() == blocks.size();
}

int BlockMismatches(const std::vector<uint32_t>& pixels, const std::vector<uint8_t>& reference,
                    int width, int height, int tolerance, std::string* report) {
  // The whole picture at its own size, fully seen, so each pixel samples itself.
  const Stretch same{0, 0, width, height, width, height, 0, 0, width, height};
  return StretchedBlockMismatches(pixels, reference, width, height, same, tolerance, report);
}

int StretchedBlockMismatches(const std::vector<uint32_t>& pixels,
                             const std::vector<uint8_t>& reference, int width, int height,
                             const Stretch& s, int tolerance, std::string* report) {
  constexpr int kBlock = 16, kEdge = 3;
  // On a size mismatch the count returned is the number of pixels given.
  if (pixels.size() != static_cast<size_t>(s.clip_w) * s.clip_h ||
      reference.size() != static_cast<size_t>(width) * height * 3) {
    *report = "sizes differ";
    return static_cast<int>(pixels.size());
  }
  // The source pixel destination pixel d samples, at its centre.
  auto sample = [](int d, int start, int src, int dest) {
    // Maps the centre of destination pixel d to floor((2d+1)*src/(2*dest)) source pixels past
    // start, in 64 bits so the product cannot overflow. Example: src 64, dest 128, d 5 gives
    // 11*64/256 = 2.
    return start + static_cast<int>((2 * static_cast<int64_t>(d) + 1) * src / (2 * static_cast<int64_t>(dest)));
  };
  int wrong = 0;
  for (int r = 0; r < s.clip_h; ++r) {
    // clip_y + r places the visible row within the whole stretched picture.
    const int y = sample(s.clip_y + r, s.src_y, s.src_h, s.dest_h);
    // Only source offsets 3..12 within a 16-pixel block are checked; offsets 0..2 and 13..15 are
    // skipped.
    if (y % kBlock < kEdge || y % kBlock >= kBlock - kEdge) continue;
    for (int c = 0; c < s.clip_w; ++c) {
      const int x = sample(s.clip_x + c, s.src_x, s.src_w, s.dest_w);
      if (x % kBlock < kEdge || x % kBlock >= kBlock - kEdge) continue;
      const uint32_t pixel = pixels[static_cast<size_t>(r) * s.clip_w + c];
      const uint8_t* want = &reference[(static_cast<size_t>(y) * width + x) * 3];
      // The pixel is 0x00RRGGBB, split into R, G, B to match the reference's byte order.
      const int got[3] = {static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
                          static_cast<int>(pixel & 0xFF)};
      bool near = true;
      for (int k = 0; k < 3; ++k) near = near && std::abs(got[k] - want[k]) <= tolerance;
      if (near) continue;
      // Only the first five mismatches are described; *report is appended to, not cleared.
      if (++wrong <= 5) {
        *report += "(" + std::to_string(c) + "," + std::to_string(r) + "): " + std::to_string(got[0]) +
                   "," + std::to_string(got[1]) + "," + std::to_string(got[2]) + " ffmpeg " +
                   std::to_string(want[0]) + "," + std::to_string(want[1]) + "," +
                   std::to_string(want[2]) + "; ";
      }
    }
  }
  return wrong;
}

}  // namespace zrtest
