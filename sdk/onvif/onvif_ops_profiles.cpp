// GetProfiles: ties the media profiles to channels (one channel per video
// source, up to four streams each) and to their encoder configurations and
// PTZ node.
#include <algorithm>
#include <cstring>
#include <vector>

#include "sdk/onvif/onvif_ops.h"
#include "sdk/onvif/onvif_ops_common.h"
#include "sdk/onvif/onvif_reply.h"

namespace {

// True when one of the node's tt:SourceToken children has exactly `token` as
// its text. The token came from the device: it is compared here rather than
// put into an expression.
bool uses_source(xmlNodePtr config, xmlXPathContextPtr xpath, const char* token) {
  XPathResult tokens(xpath_node_eval(config, xpath, "tt:SourceToken"));
  bool match = false;
  for (int i = 0; i < xpath_node_count(tokens.get()) && !match; ++i) {
    XmlText text(xmlNodeGetContent(xpath_node_at(tokens.get(), i)));
    match = std::strcmp(text ? reinterpret_cast<const char*>(text.get()) : "", token) == 0;
  }
  return match;
}

// The profiles whose video source configuration uses the source, in document
// order, each once.
std::vector<xmlNodePtr> profiles_of_source(xmlXPathObjectPtr configs, xmlXPathContextPtr xpath,
                                           const char* token) {
  std::vector<xmlNodePtr> profiles;
  for (int i = 0; i < xpath_node_count(configs); ++i) {
    xmlNodePtr config = xpath_node_at(configs, i);
    xmlNodePtr profile = config ? config->parent : nullptr;
    if (!profile || profile->type != XML_ELEMENT_NODE) continue;
    if (std::find(profiles.begin(), profiles.end(), profile) != profiles.end()) continue;
    if (uses_source(config, xpath, token)) profiles.push_back(profile);
  }
  return profiles;
}

// The position of the token the expression selects among the records; -1
// when the expression selects nothing or the token is unknown.
template <typename Record>
int index_of(xmlNodePtr node, xmlXPathContextPtr xpath, const char* expr, const Record* records,
             int count) {
  char token[ONVIF_TOKEN_SIZE] = {};
  if (xpath_node_copy_string(node, xpath, expr, token, sizeof token) != 0) return -1;
  return onvif_ops_find_token(records, count, token);
}

void read_stream(onvif_devctx* ctx, xmlNodePtr profile, xmlXPathContextPtr xpath,
                 onvif_channel* channel, onvif_stream* stream) {
  xpath_node_copy_string(profile, xpath, "@token", stream->profile_token,
                         sizeof stream->profile_token);
  stream->video_encoder_index =
      index_of(profile, xpath, "tt:VideoEncoderConfiguration/@token", ctx->video_encoder_configs,
               std::min(ctx->video_encoder_config_count, ONVIF_MAX_VIDEO_ENCODER_CONFIGS));
  stream->audio_encoder_index =
      index_of(profile, xpath, "tt:AudioEncoderConfiguration/@token", ctx->audio_encoder_configs,
               std::min(ctx->audio_encoder_config_count, ONVIF_MAX_AUDIO_ENCODER_CONFIGS));
  char node_token[ONVIF_TOKEN_SIZE] = {};
  if (xpath_node_copy_string(profile, xpath, "tt:PTZConfiguration/tt:NodeToken", node_token,
                             sizeof node_token) == 0 &&
      node_token[0]) {
    channel->ptz_node_index = onvif_ops_find_token(
        ctx->ptz_nodes, std::min(ctx->ptz_node_count, ONVIF_MAX_PTZ_NODES), node_token);
  }
}

}  // namespace

int onvif_build_GetProfiles(onvif_devctx* ctx, char* text, size_t size) {
  return onvif_ops_build(ctx, text, size, "soap tds trt", true, "<trt:GetProfiles/>");
}

int onvif_read_GetProfiles(onvif_devctx* ctx, xmlXPathContextPtr xpath) {
  ctx->channel_count = std::clamp(ctx->video_source_count, 0, ONVIF_MAX_CHANNELS);
  XPathResult configs(xpath_eval(xpath, "//tt:VideoSourceConfiguration"));
  if (!configs) return -1;
  for (int i = 0; i < ctx->channel_count; ++i) {
    std::vector<xmlNodePtr> profiles =
        profiles_of_source(configs.get(), xpath, ctx->video_sources[i].token);
    // A source no profile uses keeps what an earlier reply gave it.
    if (profiles.empty()) continue;
    onvif_channel& channel = ctx->channels[i];
    channel.stream_count = std::min(static_cast<int>(profiles.size()), ONVIF_MAX_STREAMS);
    // A channel none of whose profiles names a PTZ node has none: moving it
    // would address a profile the camera cannot move (it answers a fault).
    channel.ptz_node_index = -1;
    for (int j = 0; j < channel.stream_count; ++j) {
      read_stream(ctx, profiles[j], xpath, &channel, &channel.streams[j]);
    }
  }
  return 0;
}

int onvif_parse_GetProfiles(onvif_devctx* ctx) {
  return onvif_reply_frame(ctx, ZR_EV_GET_PROFILES);
}

int onvif_send_GetProfiles(onvif_devctx* ctx) {
  return onvif_ops_send(ctx, ctx->media_service.address, onvif_build_GetProfiles,
                        onvif_parse_GetProfiles);
}

int zronvif_dm_GetProfiles_async(onvif_devctx* ctx) {
  return onvif_with_devctx(ctx, onvif_send_GetProfiles);
}
