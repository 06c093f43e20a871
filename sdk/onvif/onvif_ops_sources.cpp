// Media sources: GetVideoSources (one channel per video source) and
// GetAudioSources.
#include <algorithm>

#include "sdk/net/httpcli.h"
#include "sdk/onvif/onvif_ops.h"
#include "sdk/onvif/onvif_ops_common.h"
#include "sdk/onvif/onvif_reply.h"

namespace {
// Namespace prefixes that both media requests declare on their envelope; the request elements
// themselves use trt.
const char kMediaPrefixes[] = "soap tds trt";
}

// ---- GetVideoSources ------------------------------------------------------

int onvif_build_GetVideoSources(onvif_devctx* ctx, char* text, size_t size) {
  // Passes true as the secure flag, so the envelope carries the context's security header; the
  // result is whatever onvif_ops_build returns.
  return onvif_ops_build(ctx, text, size, kMediaPrefixes, true, "<trt:GetVideoSources/>");
}

// Reader for the video sources reply: one record per VideoSources element, in document order,
// holding only its token attribute.
int onvif_read_GetVideoSources(onvif_devctx* ctx, xmlXPathContextPtr xpath) {
  XPathResult nodes(xpath_eval(xpath, "//trt:GetVideoSourcesResponse/trt:VideoSources"));
  // When the expression gives no result, the stored count and tokens stay as they were.
  if (!nodes) return -1;
  // A device listing more sources than ONVIF_MAX_VIDEO_SOURCES keeps only the first ones. A reply
  // with no VideoSources elements sets the count to 0.
  int count = std::min(xpath_node_count(nodes.get()), ONVIF_MAX_VIDEO_SOURCES);
  ctx->video_source_count = count;
  for (int i = 0; i < count; ++i) {
    onvif_video_source& source = ctx->video_sources[i];
    xpath_node_copy_string(xpath_node_at(nodes.get(), i), xpath, "@token", source.token,
                           sizeof source.token);
  }
  return 0;
}

int onvif_parse_GetVideoSources(onvif_devctx* ctx) {
  // The frame reads the reply with the operation registered for this event code, posts the event
  // and closes the connection.
  return onvif_reply_frame(ctx, ZR_EV_GET_VIDEO_SOURCES);
}

int onvif_send_GetVideoSources(onvif_devctx* ctx) {
  // Sent to the media service address, with this file's builder and parser.
  return onvif_ops_send(ctx, ctx->media_service.address, onvif_build_GetVideoSources,
                        onvif_parse_GetVideoSources);
}

// Runs the send through onvif_with_devctx and returns its result.
int zronvif_dm_GetVideoSources_async(onvif_devctx* ctx) {
  return onvif_with_devctx(ctx, onvif_send_GetVideoSources);
}

// ---- GetAudioSources ------------------------------------------------------

int onvif_build_GetAudioSources(onvif_devctx* ctx, char* text, size_t size) {
  return onvif_ops_build(ctx, text, size, kMediaPrefixes, true, "<trt:GetAudioSources/>");
}

int onvif_read_GetAudioSources(onvif_devctx* ctx, xmlXPathContextPtr xpath) {
  XPathResult nodes(xpath_eval(xpath, "//trt:GetAudioSourcesResponse/trt:AudioSources"));
  if (!nodes) return -1;
  // Capped at ONVIF_MAX_AUDIO_SOURCES, the same way as the video sources.
  int count = std::min(xpath_node_count(nodes.get()), ONVIF_MAX_AUDIO_SOURCES);
  ctx->audio_source_count = count;
  for (int i = 0; i < count; ++i) {
    xmlNodePtr node = xpath_node_at(nodes.get(), i);
    onvif_audio_source& source = ctx->audio_sources[i];
    xpath_node_copy_string(node, xpath, "@token", source.token, sizeof source.token);
    xpath_node_int(node, xpath, "tt:Channels", &source.channels);
  }
  return 0;
}

int onvif_parse_GetAudioSources(onvif_devctx* ctx) {
  // A device without audio answers with a fault: it has no audio sources.
  const onvif_httpcli* client = ctx->async_client;
  // Only a non-200 answer with a body resets the count. The frame then does not read it, because
  // its status is not 200, and posts that status. A non-200 answer with no body keeps the previous
  // count.
  if (client && client->content_length != 0 && client->status != 200) {
    ctx->audio_source_count = 0;
  }
  return onvif_reply_frame(ctx, ZR_EV_GET_AUDIO_SOURCES);
}

int onvif_send_GetAudioSources(onvif_devctx* ctx) {
  return onvif_ops_send(ctx, ctx->media_service.address, onvif_build_GetAudioSources,
                        onvif_parse_GetAudioSources);
}

int zronvif_dm_GetAudioSources_async(onvif_devctx* ctx) {
  return onvif_with_devctx(ctx, onvif_send_GetAudioSources);
}
