/*
 * Looks rows of the encoding table up by matched name, by exact name, or by static payload type.
 * Each lookup is a linear scan that returns the first matching row in table order, so table order
 * decides between rows that could both match.
 */
#include "sdk/rtsp/rtp_encodings.h"

#include <strings.h>

#include <cstring>

#include "sdk/rtsp/codec.h"
#include "sdk/rtsp/rtp_depack_formats.h"

namespace {
using kind = rtp_media_kind;
using match = rtp_name_match;
// Dynamic rows hold -1, which no static payload type takes.
constexpr int dynamic = rtp_no_static_payload_type;

// G.726-16 and -32 take the payload types 107 and 108 that the cameras of this
// system use for them when the SDP names no encoding.
const rtp_encoding encodings[] = {
    {"H264", match::prefix, kind::video, dynamic, &rtp_depack_h264_ops, vdec_kind_h264, 0},
    {"MP4V-ES", match::prefix, kind::video, dynamic, &rtp_depack_mp4v_ops, vdec_kind_mp4v, 0},
    {"JPEG", match::exact, kind::video, 26, &rtp_depack_jpeg_ops, vdec_kind_jpeg, 0},
    {"PCMU", match::prefix, kind::audio, 0, nullptr, acodec_pcmu, 1},
    {"PCMA", match::prefix, kind::audio, 8, nullptr, acodec_pcma, 1},
    {"G726-16", match::prefix, kind::audio, 107, nullptr, acodec_g726_16, 2},
    {"G726-24", match::exact, kind::audio, dynamic, nullptr, rtp_no_decoder, 3},
    {"G726-32", match::prefix, kind::audio, 108, nullptr, acodec_g726_32, 4},
    {"G726-40", match::exact, kind::audio, dynamic, nullptr, rtp_no_decoder, 5},
};

// A prefix row compares only as many characters as its own name has, so "h264" and "H264-SVC" both
// hit the H264 row, while the exact JPEG row refuses "JPEG2000".
bool name_matches(const rtp_encoding& row, const char* name) {
  if (row.match == match::exact) return strcasecmp(name, row.name) == 0;
  return strncasecmp(name, row.name, strlen(row.name)) == 0;
}
}  // namespace

const rtp_encoding* rtp_encoding_find(const char* name, rtp_media_kind media_kind) {
  if (!name) return nullptr;
  for (const rtp_encoding& row : encodings) {
    if (row.kind == media_kind && name_matches(row, name)) return &row;
  }
  return nullptr;
}

// Ignores the row's match rule and its kind: the comparison is always whole-name, so "H264-SVC"
// finds nothing here.
const rtp_encoding* rtp_encoding_named(const char* name) {
  if (!name) return nullptr;
  for (const rtp_encoding& row : encodings) {
    if (strcasecmp(name, row.name) == 0) return &row;
  }
  return nullptr;
}

// For example, 107 with audio gives the G726-16 row, and 26 with video gives JPEG.
const rtp_encoding* rtp_encoding_for_payload_type(int payload_type, rtp_media_kind media_kind) {
  for (const rtp_encoding& row : encodings) {
    if (row.kind == media_kind && row.static_payload_type == payload_type) return &row;
  }
  return nullptr;
}
