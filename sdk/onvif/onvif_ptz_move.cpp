// The synchronous PTZ moves: ContinuousMove and Stop on the context's
// synchronous client, holding the registry lock for the whole exchange.
#include <memory>
#include <new>

#include "sdk/net/httpcli.h"
#include "sdk/onvif/onvif_manager.h"
#include "sdk/onvif/onvif_ptz.h"
#include "sdk/onvif/soap.h"

namespace {

// Returns the stream record, or null when either index lies outside the reported count or the
// array bound. The callers then return -1 without sending anything.
const onvif_stream* move_stream(const onvif_devctx* ctx, int channel, int stream) {
  if (channel < 0 || channel >= ctx->channel_count || channel >= ONVIF_MAX_CHANNELS) return nullptr;
  const onvif_channel& ch = ctx->channels[channel];
  if (stream < 0 || stream >= ch.stream_count || stream >= ONVIF_MAX_STREAMS) return nullptr;
  return &ch.streams[stream];
}

// Builds with `make`, posts, reports the event and closes the connection.
template <typename Make>
int exchange(onvif_devctx* ctx, int code, Make make) {
  std::unique_ptr<char[]> text(new (std::nothrow) char[SOAP_REQUEST_SIZE]());
  // The request is built into a zero-filled buffer of SOAP_REQUEST_SIZE; an allocation or build
  // failure returns -1.
  if (!text || make(text.get(), SOAP_REQUEST_SIZE) < 0) return -1;
  // A failed post returns -1 before any event is pushed and without closing the client.
  if (onvif_post_soap(ctx, ctx->ptz_service.address, text.get()) != 0) return -1;
  onvif_httpcli* client = ctx->sync_client;
  int status = client->status;
  // Success needs both status 200 and a non-zero content length. The event carries the raw status
  // either way.
  bool ok = status == 200 && client->content_length != 0;
  onvif_evq_push(ctx, code, status, 0);
  // The synchronous connection is closed after every exchange that got past the post.
  onvif_httpcli_close(client);
  return ok ? 0 : -1;
}

}  // namespace

int zronvif_dm_ContinuousMove(onvif_devctx* ctx, int channel, int stream, double pan, double tilt,
                              double zoom, int timeout_seconds) {
  return onvif_with_devctx(ctx, [&](onvif_devctx* c) {
    // The profile token sent is that of the chosen stream.
    const onvif_stream* s = move_stream(c, channel, stream);
    if (!s) return -1;
    return exchange(c, ZR_EV_PTZ_CONTINUOUS_MOVE, [&](char* text, size_t size) {
      return onvif_build_ContinuousMove(c, s->profile_token, pan, tilt, zoom, timeout_seconds,
                                        text, size);
    });
  });
}

int zronvif_dm_Stop(onvif_devctx* ctx, int channel, int stream) {
  return onvif_with_devctx(ctx, [&](onvif_devctx* c) {
    const onvif_stream* s = move_stream(c, channel, stream);
    if (!s) return -1;
    return exchange(c, ZR_EV_PTZ_STOP, [&](char* text, size_t size) {
      return onvif_build_Stop(c, s->profile_token, text, size);
    });
  });
}
