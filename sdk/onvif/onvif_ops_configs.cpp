// Media configurations: video source, video encoder and audio encoder
// configurations, which the profiles refer to by token.
#include <algorithm>
#include <cstring>

#include "sdk/onvif/onvif_ops.h"
#include "sdk/onvif/onvif_ops_common.h"
#include "sdk/onvif/onvif_reply.h"

namespace {

// Prefixes passed to soap_build_request for each media request in this file.
const char kMediaPrefixes[] = "soap tds trt";

// The position of `name` in `names`, -1 when absent.
template <size_t N>
int encoding_of(const char* name, const char* const (&names)[N]) {
  // Exact, case-sensitive scan. The position returned is what gets stored, so the order of a names
  // table fixes the stored numbers.
  for (size_t i = 0; i < N; ++i) {
    if (std::strcmp(name, names[i]) == 0) return static_cast<int>(i);
  }
  return -1;
}

// Reads "tt:Encoding" of a configuration: true when the entry goes on (a known
// encoding is stored; an empty or missing one leaves it), false when the
// encoding is unknown and the rest of the entry is not read.
template <size_t N>
bool read_encoding(xmlNodePtr node, xmlXPathContextPtr xpath, const char* const (&names)[N],
                   int* encoding) {
  // Zero-filled so that, if nothing is copied, the empty check below treats the encoding as not
  // given.
  char text[16] = {};
  xpath_node_copy_string(node, xpath, "tt:Encoding", text, sizeof text);
  if (!text[0]) return true;
  int value = encoding_of(text, names);
  // An unknown name, e.g. "H265" against the video table, returns false and leaves *encoding
  // untouched.
  if (value < 0) return false;
  *encoding = value;
  return true;
}

}  // namespace

// ---- GetVideoSourceConfigurations -----------------------------------------

int onvif_build_GetVideoSourceConfigurations(onvif_devctx* ctx, char* text, size_t size) {
  // Secured: the envelope carries the context's UsernameToken, unlike the device-service requests,
  // which are built with secure false.
  return onvif_ops_build(ctx, text, size, kMediaPrefixes, true,
                         "<trt:GetVideoSourceConfigurations/>");
}

// Fills ctx->video_source_configs in document order and sets the count from this reply. Returns -1
// only when the expression cannot be evaluated.
int onvif_read_GetVideoSourceConfigurations(onvif_devctx* ctx, xmlXPathContextPtr xpath) {
  XPathResult nodes(xpath_eval(xpath, "//trt:GetVideoSourceConfigurationsResponse/trt:Configurations"));
  if (!nodes) return -1;
  // Entries beyond ONVIF_MAX_VIDEO_SOURCE_CONFIGS are dropped, and only the first that many are
  // read.
  int count = std::min(xpath_node_count(nodes.get()), ONVIF_MAX_VIDEO_SOURCE_CONFIGS);
  // Entries beyond the new count keep data from an earlier reply but fall outside the count.
  ctx->video_source_config_count = count;
  for (int i = 0; i < count; ++i) {
    xmlNodePtr node = xpath_node_at(nodes.get(), i);
    onvif_video_source_config& c = ctx->video_source_configs[i];
    xpath_node_copy_string(node, xpath, "@token", c.token, sizeof c.token);
    xpath_node_copy_string(node, xpath, "tt:Name", c.name, sizeof c.name);
    xpath_node_int(node, xpath, "tt:UseCount", &c.use_count);
    xpath_node_copy_string(node, xpath, "tt:SourceToken", c.source_token, sizeof c.source_token);
    // The bounds are attributes of the tt:Bounds child.
    xpath_node_int(node, xpath, "./tt:Bounds/@x", &c.x);
    xpath_node_int(node, xpath, "./tt:Bounds/@y", &c.y);
    xpath_node_int(node, xpath, "./tt:Bounds/@width", &c.width);
    xpath_node_int(node, xpath, "./tt:Bounds/@height", &c.height);
  }
  return 0;
}

// The reply parser given to onvif_ops_send. It hands the reply to onvif_reply_frame under this
// operation's event id.
int onvif_parse_GetVideoSourceConfigurations(onvif_devctx* ctx) {
  return onvif_reply_frame(ctx, ZR_EV_GET_VIDEO_SOURCE_CONFIGURATIONS);
}

int onvif_send_GetVideoSourceConfigurations(onvif_devctx* ctx) {
  // Sent to the media service address, which onvif_read_GetServices and onvif_read_GetCapabilities
  // store.
  return onvif_ops_send(ctx, ctx->media_service.address, onvif_build_GetVideoSourceConfigurations,
                        onvif_parse_GetVideoSourceConfigurations);
}

// The public entry runs the send through onvif_with_devctx.
int zronvif_dm_GetVideoSourceConfigurations_async(onvif_devctx* ctx) {
  return onvif_with_devctx(ctx, onvif_send_GetVideoSourceConfigurations);
}

// ---- GetVideoEncoderConfigurations ----------------------------------------

int onvif_build_GetVideoEncoderConfigurations(onvif_devctx* ctx, char* text, size_t size) {
  // Same envelope as the other media requests, with an empty request element.
  return onvif_ops_build(ctx, text, size, kMediaPrefixes, true,
                         "<trt:GetVideoEncoderConfigurations/>");
}

int onvif_read_GetVideoEncoderConfigurations(onvif_devctx* ctx, xmlXPathContextPtr xpath) {
  // The index is the stored encoding: JPEG 0, MPEG4 1, H264 2.
  static const char* const kEncodings[] = {"JPEG", "MPEG4", "H264"};
  XPathResult nodes(xpath_eval(xpath, "//trt:GetVideoEncoderConfigurationsResponse/trt:Configurations"));
  if (!nodes) return -1;
  int count = std::min(xpath_node_count(nodes.get()), ONVIF_MAX_VIDEO_ENCODER_CONFIGS);
  // Set before the loop, so an entry skipped below still counts.
  ctx->video_encoder_config_count = count;
  for (int i = 0; i < count; ++i) {
    xmlNodePtr node = xpath_node_at(nodes.get(), i);
    onvif_video_encoder_config& c = ctx->video_encoder_configs[i];
    // The token is read before the encoding check. An entry with an unknown encoding therefore
    // gets its new token, while its size, quality and rate fields keep their earlier values.
    xpath_node_copy_string(node, xpath, "@token", c.token, sizeof c.token);
    if (!read_encoding(node, xpath, kEncodings, &c.encoding)) continue;
    xpath_node_int(node, xpath, "tt:Resolution/tt:Width", &c.width);
    xpath_node_int(node, xpath, "tt:Resolution/tt:Height", &c.height);
    xpath_node_double(node, xpath, "tt:Quality", &c.quality);
    xpath_node_int(node, xpath, "tt:RateControl/tt:FrameRateLimit", &c.frame_rate_limit);
    xpath_node_int(node, xpath, "tt:RateControl/tt:BitrateLimit", &c.bitrate_limit);
  }
  return 0;
}

// Only the event id differs from the other parsers here.
int onvif_parse_GetVideoEncoderConfigurations(onvif_devctx* ctx) {
  return onvif_reply_frame(ctx, ZR_EV_GET_VIDEO_ENCODER_CONFIGURATIONS);
}

int onvif_send_GetVideoEncoderConfigurations(onvif_devctx* ctx) {
  return onvif_ops_send(ctx, ctx->media_service.address,
                        onvif_build_GetVideoEncoderConfigurations,
                        onvif_parse_GetVideoEncoderConfigurations);
}

int zronvif_dm_GetVideoEncoderConfigurations_async(onvif_devctx* ctx) {
  return onvif_with_devctx(ctx, onvif_send_GetVideoEncoderConfigurations);
}

// ---- GetAudioEncoderConfigurations ----------------------------------------

int onvif_build_GetAudioEncoderConfigurations(onvif_devctx* ctx, char* text, size_t size) {
  return onvif_ops_build(ctx, text, size, kMediaPrefixes, true,
                         "<trt:GetAudioEncoderConfigurations/>");
}

int onvif_read_GetAudioEncoderConfigurations(onvif_devctx* ctx, xmlXPathContextPtr xpath) {
  // Stored as G711 0, G726 1, AAC 2.
  static const char* const kEncodings[] = {"G711", "G726", "AAC"};
  XPathResult nodes(xpath_eval(xpath, "//trt:GetAudioEncoderConfigurationsResponse/trt:Configurations"));
  if (!nodes) return -1;
  // Capped at ONVIF_MAX_AUDIO_ENCODER_CONFIGS, like the other lists.
  int count = std::min(xpath_node_count(nodes.get()), ONVIF_MAX_AUDIO_ENCODER_CONFIGS);
  ctx->audio_encoder_config_count = count;
  for (int i = 0; i < count; ++i) {
    xmlNodePtr node = xpath_node_at(nodes.get(), i);
    onvif_audio_encoder_config& c = ctx->audio_encoder_configs[i];
    xpath_node_copy_string(node, xpath, "@token", c.token, sizeof c.token);
    // An unknown encoding skips bitrate and sample rate, but the entry still counts with its new
    // token.
    if (!read_encoding(node, xpath, kEncodings, &c.encoding)) continue;
    xpath_node_int(node, xpath, "tt:Bitrate", &c.bitrate);
    xpath_node_int(node, xpath, "tt:SampleRate", &c.sample_rate);
  }
  return 0;
}

int onvif_parse_GetAudioEncoderConfigurations(onvif_devctx* ctx) {
  return onvif_reply_frame(ctx, ZR_EV_GET_AUDIO_ENCODER_CONFIGURATIONS);
}

int onvif_send_GetAudioEncoderConfigurations(onvif_devctx* ctx) {
  // Like the video requests, this goes to the media service address.
  return onvif_ops_send(ctx, ctx->media_service.address,
                        onvif_build_GetAudioEncoderConfigurations,
                        onvif_parse_GetAudioEncoderConfigurations);
}

int zronvif_dm_GetAudioEncoderConfigurations_async(onvif_devctx* ctx) {
  return onvif_with_devctx(ctx, onvif_send_GetAudioEncoderConfigurations);
}
