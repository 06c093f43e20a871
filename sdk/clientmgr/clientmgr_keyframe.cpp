// Key frames of the recorded streams, for the AVI index.
#include "sdk/clientmgr/clientmgr_internal.h"
#include "sdk/rtsp/codec.h"

namespace {

// Calls visit(offset of the byte after each 00 00 01 start code) until it returns true.
template <typename Visit>
bool any_start_code(const uint8_t* data, int len, Visit visit) {
  for (int i = 0; i + 3 < len; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if (visit(i + 3)) return true;
      i += 2;
    }
  }
  return false;
}

}  // namespace

bool clientmgr_is_key_frame(int video_kind, const uint8_t* frame, int len) {
  if (!frame || len <= 0) return false;
  switch (video_kind) {
    case vdec_kind_h264:
      return any_start_code(frame, len, [&](int at) { return (frame[at] & 0x1f) == 5; });
    case vdec_kind_mp4v:
      // VOP start code 0xB6, then vop_coding_type in the top two bits: 0 is intra.
      return any_start_code(frame, len, [&](int at) {
        return frame[at] == 0xb6 && at + 1 < len && (frame[at + 1] >> 6) == 0;
      });
    case vdec_kind_jpeg:
      return true;
  }
  return false;
}
