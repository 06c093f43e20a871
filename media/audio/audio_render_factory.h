#pragma once
// Making and releasing the audio render of a play.
#include "media/audio/audio_render_base.h"

// A new DirectSound render for codec ids 0x1001..0x14FF, null otherwise.
CCliAudioRenderBase* CreateAudioRender(CCliPlayerBase* player, int codec_id);
// Close, then delete; 0 (also for null).
int ReleaseAudioRender(CCliAudioRenderBase* render);
