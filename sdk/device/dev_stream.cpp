// Stream parameters of a configured device, read from its ONVIF context.
#include "sdk/device/dev_map.h"
#include "sdk/device/device.h"
#include "sdk/onvif/onvif_devctx.h"
#include "sdk/onvif/onvif_getters.h"

namespace {


// The context's video encodings (0 JPEG, 1 MPEG4, 2 H264) as the application
// numbers them: 1 H264, 2 MPEG4, 3 JPEG, 0 anything else.
int video_codec_code(int encoding) {
  switch (encoding) {
    case 2: return 1;
    case 1: return 2;
    case 0: return 3;
    default: return 0;
  }
}

}  // namespace

int ONVIF_EASY_GetVideoSourceCount(ZRHandle handle) {
  DevMapLock device;
  onvif_devctx* ctx = dev_context(handle);
  OnvifRegistryLock hold;
  if (!onvif_devctx_is_live(ctx)) return -1;
  return onvif_get_channel_count(ctx);
}

int ONVIF_EASY_GetVideoStreamCount(ZRHandle handle, int source) {
  DevMapLock device;
  onvif_devctx* ctx = dev_context(handle);
  OnvifRegistryLock hold;
  if (!onvif_devctx_is_live(ctx)) return 0;
  return onvif_get_stream_count(ctx, source);
}

int ONVIF_EASY_GetStreamParams(ZRHandle handle, int source, int stream, ZRCliStreamParams* out) {
  if (!handle || !out) return 0;
  DevMapLock device;
  onvif_devctx* ctx = dev_context(handle);
  // One hold over all the reads, so the fields describe one moment.
  OnvifRegistryLock hold;
  out->width = onvif_get_stream_width(ctx, source, stream);
  out->height = onvif_get_stream_height(ctx, source, stream);
  out->frame_rate = onvif_get_stream_frame_rate(ctx, source, stream);
  out->video_codec = video_codec_code(onvif_get_stream_video_codec(ctx, source, stream));
  out->audio_encoding = onvif_get_stream_audio_codec(ctx, source, stream);
  out->audio_sample_rate = onvif_get_stream_sample_rate(ctx, source, stream);
  out->audio_bitrate = onvif_get_stream_audio_bitrate(ctx, source, stream);
  out->audio_channels = onvif_get_stream_audio_channels(ctx, source, stream);
  return 0;
}
