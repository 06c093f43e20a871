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
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream file(out, std::ios::binary);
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
      const uint8_t* c = kPalette[((y / kBlock) * (width / kBlock) + x / kBlock) % 12];
      rgb.insert(rgb.end(), c, c + 3);
    }
  return rgb;
}

int BlockMismatches(const std::vector<uint32_t>& pixels, const std::vector<uint8_t>& reference,
                    int width, int height, int tolerance, std::string* report) {
  constexpr int kBlock = 16, kEdge = 3;
  const size_t count = static_cast<size_t>(width) * height;
  if (pixels.size() != count || reference.size() != 3 * count) {
    *report = "sizes differ";
    return static_cast<int>(count);
  }
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (x % kBlock < kEdge || x % kBlock >= kBlock - kEdge || y % kBlock < kEdge ||
          y % kBlock >= kBlock - kEdge)
        continue;
      const size_t i = static_cast<size_t>(y) * width + x;
      const int got[3] = {static_cast<int>((pixels[i] >> 16) & 0xFF),
                          static_cast<int>((pixels[i] >> 8) & 0xFF),
                          static_cast<int>(pixels[i] & 0xFF)};
      bool near = true;
      for (int k = 0; k < 3; ++k) near = near && std::abs(got[k] - reference[3 * i + k]) <= tolerance;
      if (near) continue;
      if (++wrong <= 5) {
        *report += "(" + std::to_string(x) + "," + std::to_string(y) + "): " +
                   std::to_string(got[0]) + "," + std::to_string(got[1]) + "," +
                   std::to_string(got[2]) + " ffmpeg " + std::to_string(reference[3 * i]) + "," +
                   std::to_string(reference[3 * i + 1]) + "," + std::to_string(reference[3 * i + 2]) +
                   "; ";
      }
    }
  }
  return wrong;
}

}  // namespace zrtest
