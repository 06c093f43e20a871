#pragma once
// Decoded YUV 4:2:0 pictures as the 32-bit rows GDI draws (0x..RRGGBB,
// top-down), with the limited-range BT.601 colours the decoders give.
#include <cstdint>
#include <vector>

#include "platform/yuvrgb/yuv_to_rgb32.h"

struct VideoFrameInfo;

namespace p2ptandu {

// Largest picture side taken from a decoder.
constexpr int kMaxPictureSide = 8192;

// False (nothing written) for a picture without planes or of a size out of range.
bool YuvToRgb32(zryuv::YuvToRgb32& converter, const VideoFrameInfo& picture,
                std::vector<uint32_t>* out);

}  // namespace p2ptandu
