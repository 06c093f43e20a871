#pragma once
// The getters through which the device layer reads a context. Each takes the
// registry lock and answers -1 for a context that is not live or indexes out
// of range (channel and stream are 0-based).
#include <cstddef>

#include "sdk/onvif/onvif_devctx.h"

// kind 0 device: 1; 1 media, 2 PTZ, 3 events, 4 imaging, 5 analytics: the flag.
int onvif_has_service(onvif_devctx* ctx, int kind);

int onvif_get_channel_count(onvif_devctx* ctx);
int onvif_get_stream_count(onvif_devctx* ctx, int channel);
int onvif_get_stream_video_codec(onvif_devctx* ctx, int channel, int stream);
int onvif_get_stream_width(onvif_devctx* ctx, int channel, int stream);
int onvif_get_stream_height(onvif_devctx* ctx, int channel, int stream);
int onvif_get_stream_frame_rate(onvif_devctx* ctx, int channel, int stream);
int onvif_get_stream_audio_codec(onvif_devctx* ctx, int channel, int stream);
int onvif_get_stream_audio_bitrate(onvif_devctx* ctx, int channel, int stream);
// The sample rate x 1000.
int onvif_get_stream_sample_rate(onvif_devctx* ctx, int channel, int stream);
int onvif_get_stream_audio_channels(onvif_devctx* ctx, int channel, int stream);
// 0 and a copy of the channel's PTZ node record.
int onvif_get_channel_ptz_node(onvif_devctx* ctx, int channel, onvif_ptz_node* out);
// 0 and the stream URI copied (cut to size - 1).
int onvif_get_stream_uri(onvif_devctx* ctx, int channel, int stream, char* out, size_t size);
int onvif_get_ptz_config_count(onvif_devctx* ctx);
// 0 and configuration index's token copied.
int onvif_get_ptz_config_token(onvif_devctx* ctx, int index, char* out, size_t size);
