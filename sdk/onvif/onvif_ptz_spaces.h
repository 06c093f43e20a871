#pragma once
// The PTZ spaces of a node record in record order, with how their ranges read
// and default.
#include "sdk/onvif/onvif_devctx.h"

struct onvif_ptz_space_info {
  const char* name;     // the element name, e.g. "AbsolutePanTiltPositionSpace"
  bool two_dimensional; // has a Y range
  bool zero_one;        // defaults to 0..1 (zoom position, zoom speed), else -1..1
  onvif_ptz_space onvif_ptz_node::*field;
};

constexpr int ONVIF_PTZ_SPACE_COUNT = 8;
extern const onvif_ptz_space_info onvif_ptz_space_table[ONVIF_PTZ_SPACE_COUNT];

// A pair whose minimum and maximum both lie strictly inside +-0.0001 takes
// the default range.
void onvif_ptz_range_defaults(onvif_ptz_space* space, const onvif_ptz_space_info& info);
