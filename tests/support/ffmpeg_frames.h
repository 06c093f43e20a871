#pragma once
// Raw video frames converted by the ffmpeg program, the reference the colour
// tests compare the renderers against.
#include <cstdint>
#include <string>
#include <vector>

namespace zrtest {

// RGB to BT.601 studio-range YUV, and back, with ffmpeg's exact rounding.
inline const char kToStudioRange[] =
    "scale=out_color_matrix=bt601:out_range=tv:flags=accurate_rnd+full_chroma_int";
inline const char kFromStudioRange[] =
    "scale=in_color_matrix=bt601:in_range=tv:flags=accurate_rnd+full_chroma_int";

bool HaveFfmpeg();

// frame (width x height in ffmpeg's pixel format `from`) in pixel format `to`,
// through the video filter (none when empty); empty when ffmpeg failed.
std::vector<uint8_t> FfmpegConvert(const std::vector<uint8_t>& frame, const std::string& from,
                                   int width, int height, const std::string& to,
                                   const std::string& filter);

// An RGB24 picture of flat 16x16 blocks of twelve colours (primaries,
// secondaries, black, white and three mixed), row by row; width and height
// multiples of 16 with at most twelve blocks.
std::vector<uint8_t> ColourBlocksRgb24(int width, int height);

// Pixels (0x00RRGGBB, read back from a window) differing from the RGB24
// reference by more than tolerance in a channel, counting only pixels at
// least 3 in from their block's edges (the chroma filters differ at the
// edges). The first few are described in *report.
int BlockMismatches(const std::vector<uint32_t>& pixels, const std::vector<uint8_t>& reference,
                    int width, int height, int tolerance, std::string* report);

}  // namespace zrtest
