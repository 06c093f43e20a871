#pragma once
// The choice of renderer for a window, and making and releasing renderers.
#include <cstdint>

#include "media/render/video_render_base.h"

constexpr int VIDEO_RENDER_D3D = 0x4FFF;  // CCliVideoRenderDirect3D
constexpr int VIDEO_RENDER_DDRAW = 0x4FF;  // CCliVideoRenderStand

// The render type for a window: 0x4FFF when the Direct3D renderer opens on it,
// else 0x4FF when the DirectDraw renderer does, else -1.
int DetectVideoRenderType(intptr_t window);
// A new renderer of the type, owned by the player (null: a probe); null for an
// unknown type.
CCliVideoRenderBase* CreateVideoRender(CCliPlayerBase* player, int render_type);
// Close, then delete; 0 (also for null).
int ReleaseVideoRender(CCliVideoRenderBase* render);
