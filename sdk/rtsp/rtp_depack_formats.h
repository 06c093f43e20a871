#pragma once
// The payload formats known to rtp_depack_create.
#include "sdk/rtsp/rtp_depack.h"

extern const rtp_depack_ops rtp_depack_h264_ops;  // RFC 6184: single NAL units and FU-A
extern const rtp_depack_ops rtp_depack_mp4v_ops;  // RFC 3016
extern const rtp_depack_ops rtp_depack_jpeg_ops;  // RFC 2435
