/*
 * Makes a DirectSound audio render only for codec ids 0x1001 to 0x14FF, and closes a render before
 * deleting it on release.
 */
#include "media/audio/audio_render_factory.h"

#include <new>

#include "media/audio/audio_render_dsound.h"

CCliAudioRenderBase* CreateAudioRender(CCliPlayerBase* player, int codec_id) {
  if (codec_id < 0x1001 || codec_id > 0x14FF) return nullptr;
  return new (std::nothrow) CCliAudioRenderDSound(player);
}

int ReleaseAudioRender(CCliAudioRenderBase* render) {
  if (render) {
    render->Close();
    delete render;
  }
  return 0;
}
