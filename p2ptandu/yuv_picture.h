#pragma once
// Decoded YUV 4:2:0 pictures as the 32-bit rows GDI draws (0x00RRGGBB,
// top-down), with the limited-range BT.601 colours the decoders give.
#include <cstdint>
#include <vector>

struct VideoFrameInfo;

namespace p2ptandu {

// Largest picture side taken from a decoder.
constexpr int kMaxPictureSide = 8192;

// False (nothing written) for a picture without planes or of a size out of range.
bool YuvToRgb32(const VideoFrameInfo& picture, std::vector<uint32_t>* out);

}  // namespace p2ptandu
