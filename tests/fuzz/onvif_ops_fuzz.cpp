// libFuzzer target: the device and media reply readers on arbitrary bytes,
// all of them on one context so that GetProfiles sees the sources,
// configurations and PTZ nodes the same input gave.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "sdk/onvif/onvif_operation.h"
#include "sdk/onvif/onvif_ops.h"
#include "sdk/onvif/onvif_reply.h"

namespace {

bool Terminated(const char* field, size_t size) { return std::memchr(field, '\0', size); }

void Check(const onvif_devctx& c) {
  if (c.video_source_count < 0 || c.video_source_count > ONVIF_MAX_VIDEO_SOURCES ||
      c.audio_source_count < 0 || c.audio_source_count > ONVIF_MAX_AUDIO_SOURCES ||
      c.video_source_config_count > ONVIF_MAX_VIDEO_SOURCE_CONFIGS ||
      c.video_encoder_config_count > ONVIF_MAX_VIDEO_ENCODER_CONFIGS ||
      c.audio_encoder_config_count > ONVIF_MAX_AUDIO_ENCODER_CONFIGS ||
      c.channel_count < 0 || c.channel_count > ONVIF_MAX_CHANNELS)
    __builtin_trap();
  for (const onvif_service* s : {&c.device_service, &c.media_service, &c.ptz_service,
                                 &c.events_service, &c.imaging_service, &c.analytics_service}) {
    if (!Terminated(s->address, sizeof s->address)) __builtin_trap();
  }
  if (!Terminated(c.deviceio_address, sizeof c.deviceio_address)) __builtin_trap();
  for (int i = 0; i < c.channel_count; ++i) {
    const onvif_channel& ch = c.channels[i];
    if (ch.stream_count < 0 || ch.stream_count > ONVIF_MAX_STREAMS) __builtin_trap();
    for (int j = 0; j < ch.stream_count; ++j) {
      const onvif_stream& s = ch.streams[j];
      if (!Terminated(s.profile_token, sizeof s.profile_token) ||
          !Terminated(s.uri, sizeof s.uri) || s.video_encoder_index >= c.video_encoder_config_count ||
          s.audio_encoder_index >= c.audio_encoder_config_count)
        __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto ctx = std::make_unique<onvif_devctx>();
  std::strcpy(ctx->host, "192.0.2.1");
  ctx->port = 80;
  // The first byte picks the pending (channel, stream) of GetStreamUri.
  int pending[2] = {size > 0 ? data[0] % 40 - 4 : 0, size > 0 ? data[0] % 6 - 1 : 0};
  std::memcpy(ctx->pending_arg, pending, sizeof pending);
  const char* body = reinterpret_cast<const char*>(data);
  // Every reader of the operation table, and the verdict on the answer.
  size_t count = 0;
  const onvif_operation* ops = onvif_operations(&count);
  for (size_t i = 0; i < count; ++i) {
    if (ops[i].service == OnvifService::kPtz) continue;  // onvif_reply_fuzz covers those
    onvif_read_body(ctx.get(), body, size, ops[i].read);
  }
  if (size > 0) {
    const onvif_operation& op = ops[data[0] % count];
    if (op.service != OnvifService::kPtz) onvif_read_answer(ctx.get(), op, body, size);
  }
  Check(*ctx);
  return 0;
}
