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

// The blocks picture as ffmpeg converts it to studio-range yuv420p (*frame:
// Y, U, V planes of tight rows), and ffmpeg's own RGB24 of that (*rgb).
// False when ffmpeg failed.
bool ColourBlocksYuv420p(int width, int height, std::vector<uint8_t>* frame,
                         std::vector<uint8_t>* rgb);

// Pixels (0x00RRGGBB, read back from a window) differing from the RGB24
// reference by more than tolerance in a channel, counting only pixels at
// least 3 in from their block's edges (the chroma filters differ at the
// edges). The first few are described in *report.
int BlockMismatches(const std::vector<uint32_t>& pixels, const std::vector<uint8_t>& reference,
                    int width, int height, int tolerance, std::string* report);

// A region (src_x, src_y, src_w, src_h) of a picture stretched to dest_w x
// dest_h, of which the part at (clip_x, clip_y), clip_w x clip_h, is seen.
struct Stretch {
  int src_x, src_y, src_w, src_h;
  int dest_w, dest_h;
  int clip_x, clip_y, clip_w, clip_h;
};

// As BlockMismatches for the seen part of a stretched picture (clip_w x
// clip_h pixels): each pixel against the reference pixel (of the width x
// height reference) it samples at its centre, counting only those that
// sample at least 3 in from their block's edges.
int StretchedBlockMismatches(const std::vector<uint32_t>& pixels,
                             const std::vector<uint8_t>& reference, int width, int height,
                             const Stretch& stretch, int tolerance, std::string* report);

}  // namespace zrtest
