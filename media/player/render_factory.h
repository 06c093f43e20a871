#pragma once
// The choice of renderer for a window, and making and releasing renderers:
// above every renderer kind, so it sits with the player that uses it.
#include <cstdint>

#include "media/render/video_render_base.h"

// The render type for a window: 0x4FFF when the Direct3D renderer opens on it,
// else 0x4FF when the DirectDraw renderer does, else -1.
int DetectVideoRenderType(intptr_t window);
// A new renderer of the type, owned by the player (null: a probe); null for an
// unknown type.
CCliVideoRenderBase* CreateVideoRender(CCliPlayerBase* player, int render_type);
// Close, then delete; 0 (also for null).
int ReleaseVideoRender(CCliVideoRenderBase* render);
