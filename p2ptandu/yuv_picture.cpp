/*
 * Checks a decoded picture's size against 1..kMaxPictureSide, then converts its three planes into
 * a packed 32-bit buffer of width times height pixels, with a row stride equal to the width.
 */
#include "p2ptandu/yuv_picture.h"

#include "sdk/rtsp/codec.h"

namespace p2ptandu {

bool YuvToRgb32(zryuv::YuvToRgb32& converter, const VideoFrameInfo& p, std::vector<uint32_t>* out) {
  if (p.width <= 0 || p.height <= 0 || p.width > kMaxPictureSide || p.height > kMaxPictureSide)
    return false;
  out->resize(static_cast<size_t>(p.width) * p.height);
  const zryuv::Planes planes{p.y, p.u, p.v, p.y_stride, p.u_stride, p.v_stride, false};
  return converter.Convert(planes, p.width, p.height, out->data(), p.width, p.width, p.height);
}

}  // namespace p2ptandu
