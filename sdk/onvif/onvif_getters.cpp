// The getters through which the device layer reads a context.
#include "sdk/onvif/onvif_getters.h"

#include <cstring>

namespace {

// A channel index is accepted only when it is below both the context's stored count and the array
// capacity, so a count larger than the array still cannot index past channels.
bool channel_ok(const onvif_devctx* ctx, int channel) {
  return channel >= 0 && channel < ctx->channel_count && channel < ONVIF_MAX_CHANNELS;
}

// Gives null for a bad channel or stream; the stream index gets the same two bounds, the channel's
// stream_count and ONVIF_MAX_STREAMS.
const onvif_stream* stream_of(const onvif_devctx* ctx, int channel, int stream) {
  if (!channel_ok(ctx, channel)) return nullptr;
  const onvif_channel& ch = ctx->channels[channel];
  if (stream < 0 || stream >= ch.stream_count || stream >= ONVIF_MAX_STREAMS) return nullptr;
  return &ch.streams[stream];
}

// Looks up the stream's video encoder index in the context-wide table of video encoder
// configurations. For example, index 2 with video_encoder_config_count 2 gives null.
const onvif_video_encoder_config* video_of(const onvif_devctx* ctx, int channel, int stream) {
  const onvif_stream* s = stream_of(ctx, channel, stream);
  if (!s) return nullptr;
  int i = s->video_encoder_index;
  if (i < 0 || i >= ctx->video_encoder_config_count || i >= ONVIF_MAX_VIDEO_ENCODER_CONFIGS)
    return nullptr;
  return &ctx->video_encoder_configs[i];
}

// The audio counterpart of video_of, bounded by the audio encoder configuration count and
// ONVIF_MAX_AUDIO_ENCODER_CONFIGS.
const onvif_audio_encoder_config* audio_of(const onvif_devctx* ctx, int channel, int stream) {
  const onvif_stream* s = stream_of(ctx, channel, stream);
  if (!s) return nullptr;
  int i = s->audio_encoder_index;
  if (i < 0 || i >= ctx->audio_encoder_config_count || i >= ONVIF_MAX_AUDIO_ENCODER_CONFIGS)
    return nullptr;
  return &ctx->audio_encoder_configs[i];
}

// One field of the stream's video or audio configuration, or -1.
template <typename Pick>
int video_field(onvif_devctx* ctx, int channel, int stream, Pick pick) {
  // The lookup and the pick run in one callback, so the field is read in the same call that
  // resolved the configuration pointer. Any failed lookup gives -1.
  return onvif_with_devctx(ctx, [&](onvif_devctx* c) {
    const onvif_video_encoder_config* v = video_of(c, channel, stream);
    return v ? pick(*v) : -1;
  });
}

// Mirrors video_field for the audio encoder configuration of a stream.
template <typename Pick>
int audio_field(onvif_devctx* ctx, int channel, int stream, Pick pick) {
  return onvif_with_devctx(ctx, [&](onvif_devctx* c) {
    const onvif_audio_encoder_config* a = audio_of(c, channel, stream);
    return a ? pick(*a) : -1;
  });
}

}  // namespace

// The device service always answers 1. The other five kinds return the stored flag of that
// service's record. An unknown kind gives -1, the same value the getters give for a context that
// is not live.
int onvif_has_service(onvif_devctx* ctx, int kind) {
  return onvif_with_devctx(ctx, [&](onvif_devctx* c) {
    switch (kind) {
      case ONVIF_SERVICE_DEVICE: return 1;
      case ONVIF_SERVICE_MEDIA: return c->media_service.flag;
      case ONVIF_SERVICE_PTZ: return c->ptz_service.flag;
      case ONVIF_SERVICE_EVENTS: return c->events_service.flag;
      case ONVIF_SERVICE_IMAGING: return c->imaging_service.flag;
      case ONVIF_SERVICE_ANALYTICS: return c->analytics_service.flag;
      default: return -1;
    }
  });
}

// The count is returned as stored; channel_ok also caps channel indices at ONVIF_MAX_CHANNELS.
int onvif_get_channel_count(onvif_devctx* ctx) {
  return onvif_with_devctx(ctx, [](onvif_devctx* c) { return c->channel_count; });
}

int onvif_get_stream_count(onvif_devctx* ctx, int channel) {
  return onvif_with_devctx(ctx, [&](onvif_devctx* c) {
    return channel_ok(c, channel) ? c->channels[channel].stream_count : -1;
  });
}

int onvif_get_stream_video_codec(onvif_devctx* ctx, int channel, int stream) {
  return video_field(ctx, channel, stream, [](const onvif_video_encoder_config& v) {
    return v.encoding;
  });
}

int onvif_get_stream_width(onvif_devctx* ctx, int channel, int stream) {
  return video_field(ctx, channel, stream, [](const onvif_video_encoder_config& v) {
    return v.width;
  });
}

int onvif_get_stream_height(onvif_devctx* ctx, int channel, int stream) {
  return video_field(ctx, channel, stream, [](const onvif_video_encoder_config& v) {
    return v.height;
  });
}

int onvif_get_stream_frame_rate(onvif_devctx* ctx, int channel, int stream) {
  return video_field(ctx, channel, stream, [](const onvif_video_encoder_config& v) {
    return v.frame_rate_limit;
  });
}

int onvif_get_stream_audio_codec(onvif_devctx* ctx, int channel, int stream) {
  return audio_field(ctx, channel, stream, [](const onvif_audio_encoder_config& a) {
    return a.encoding;
  });
}

int onvif_get_stream_audio_bitrate(onvif_devctx* ctx, int channel, int stream) {
  return audio_field(ctx, channel, stream, [](const onvif_audio_encoder_config& a) {
    return a.bitrate;
  });
}

int onvif_get_stream_sample_rate(onvif_devctx* ctx, int channel, int stream) {
  return audio_field(ctx, channel, stream, [](const onvif_audio_encoder_config& a) {
    // Devices give kHz; an absurd value must not overflow.
    long long hz = static_cast<long long>(a.sample_rate) * 1000;
    // For example, 16 becomes 16000, while 3000000 gives 3000000000, which is above INT32_MAX, so
    // the result is -1. The product is formed in long long, so it cannot wrap before this check.
    return hz > INT32_MAX || hz < INT32_MIN ? -1 : static_cast<int>(hz);
  });
}

int onvif_get_stream_audio_channels(onvif_devctx* ctx, int channel, int stream) {
  return onvif_with_devctx(ctx, [&](onvif_devctx* c) {
    const onvif_stream* s = stream_of(c, channel, stream);
    if (!s) return -1;
    int i = s->audio_encoder_index;
    // The stream's audio encoder index is used here as the index into audio_sources, checked
    // against that table's own count and capacity.
    if (i < 0 || i >= c->audio_source_count || i >= ONVIF_MAX_AUDIO_SOURCES) return -1;
    return c->audio_sources[i].channels;
  });
}

// The node record is copied whole into out, so the caller holds its own copy once the call
// returns. A null out is rejected inside the callback.
int onvif_get_channel_ptz_node(onvif_devctx* ctx, int channel, onvif_ptz_node* out) {
  return onvif_with_devctx(ctx, [&](onvif_devctx* c) {
    if (!out || !channel_ok(c, channel)) return -1;
    int i = c->channels[channel].ptz_node_index;
    if (i < 0 || i >= c->ptz_node_count || i >= ONVIF_MAX_PTZ_NODES) return -1;
    *out = c->ptz_nodes[i];
    return 0;
  });
}

int onvif_get_stream_uri(onvif_devctx* ctx, int channel, int stream, char* out, size_t size) {
  return onvif_with_devctx(ctx, [&](onvif_devctx* c) {
    const onvif_stream* s = stream_of(c, channel, stream);
    // A size of 0 is refused because not even a terminating byte would fit.
    if (!s || !out || size == 0) return -1;
    onvif_copy_field(out, size, s->uri);
    return 0;
  });
}

int onvif_get_ptz_config_count(onvif_devctx* ctx) {
  return onvif_with_devctx(ctx, [](onvif_devctx* c) { return c->ptz_config_count; });
}

// send_options in the operation table uses this getter to turn a PTZ configuration index into the
// token its request needs. The index is bounded by both ptz_config_count and
// ONVIF_MAX_PTZ_CONFIGS.
int onvif_get_ptz_config_token(onvif_devctx* ctx, int index, char* out, size_t size) {
  return onvif_with_devctx(ctx, [&](onvif_devctx* c) {
    if (!out || size == 0 || index < 0 || index >= c->ptz_config_count ||
        index >= ONVIF_MAX_PTZ_CONFIGS)
      return -1;
    onvif_copy_field(out, size, c->ptz_configs[index].token);
    return 0;
  });
}
