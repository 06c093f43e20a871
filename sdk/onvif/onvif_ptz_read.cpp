// Reading GetNodes, GetConfigurations and GetConfigurationOptions replies
// into the context's PTZ records.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "sdk/onvif/onvif_ptz.h"
#include "sdk/onvif/onvif_ptz_spaces.h"
#include "sdk/onvif/onvif_reply.h"

// The table order matters: read_configuration_defaults marks entry i for its i-th default-space
// name, so the first six entries must keep this order. zero_one is set only for the absolute zoom
// position and the zoom speed.
const onvif_ptz_space_info onvif_ptz_space_table[ONVIF_PTZ_SPACE_COUNT] = {
    {"AbsolutePanTiltPositionSpace", true, false, &onvif_ptz_node::abs_pantilt_position},
    {"AbsoluteZoomPositionSpace", false, true, &onvif_ptz_node::abs_zoom_position},
    {"RelativePanTiltTranslationSpace", true, false, &onvif_ptz_node::rel_pantilt_translation},
    {"RelativeZoomTranslationSpace", false, false, &onvif_ptz_node::rel_zoom_translation},
    {"ContinuousPanTiltVelocitySpace", true, false, &onvif_ptz_node::cont_pantilt_velocity},
    {"ContinuousZoomVelocitySpace", false, false, &onvif_ptz_node::cont_zoom_velocity},
    {"PanTiltSpeedSpace", false, false, &onvif_ptz_node::pantilt_speed},
    {"ZoomSpeedSpace", false, true, &onvif_ptz_node::zoom_speed},
};

namespace {

// Both bounds are exclusive, so 0.0001 itself is not near zero.
bool near_zero(float v) { return v > -0.0001f && v < 0.0001f; }

// Replaces the pair only when both ends are near zero. For example, min 0 and max 0.00005 become
// 0..1 for a zero_one space and -1..1 otherwise, while 0..5 is left alone.
void default_pair(float* min, float* max, bool zero_one) {
  if (!near_zero(*min) || !near_zero(*max)) return;
  *min = zero_one ? 0.0f : -1.0f;
  *max = 1.0f;
}

// Reads a space's ranges from `prefix` + "/tt:XRange/tt:Min" ...; a missing
// value reads as 0.
void read_ranges(xmlNodePtr node, xmlXPathContextPtr x, const std::string& prefix,
                 const onvif_ptz_space_info& info, onvif_ptz_space* s) {
  xpath_node_float(node, x, (prefix + "/tt:XRange/tt:Min").c_str(), &s->x_min);
  xpath_node_float(node, x, (prefix + "/tt:XRange/tt:Max").c_str(), &s->x_max);
  if (info.two_dimensional) {
    xpath_node_float(node, x, (prefix + "/tt:YRange/tt:Min").c_str(), &s->y_min);
    xpath_node_float(node, x, (prefix + "/tt:YRange/tt:Max").c_str(), &s->y_max);
  }
  // The defaults are applied after reading, so a space whose range elements are all missing, and
  // so read as 0, gets the default range.
  onvif_ptz_range_defaults(s, info);
}

void finite_or(float* v, float replacement) {
  if (!std::isfinite(*v)) *v = replacement;
}

// Fills one node record from a PTZNode element: its token, the eight spaces from the table, the
// preset counts and the preset tour operations.
void read_node(onvif_ptz_node* rec, xmlNodePtr node, xmlXPathContextPtr x) {
  xpath_node_copy_string(node, x, "@token", rec->token, sizeof(rec->token));
  for (const onvif_ptz_space_info& info : onvif_ptz_space_table) {
    std::string path = std::string("tt:SupportedPTZSpaces/tt:") + info.name;
    // Picks the record's space field through the table's member pointer.
    onvif_ptz_space* s = &(rec->*info.field);
    // 1 whenever the expression evaluates, also when the node lacks the space.
    s->present = xpath_node_exists(node, x, path.c_str());
    // Because present is 1 even for a missing space, its ranges read as 0 and then default. A
    // missing ContinuousZoomVelocitySpace, for example, becomes -1..1.
    if (s->present == 1) read_ranges(node, x, path, info, s);
  }
  xpath_node_int(node, x, "tt:MaximumNumberOfPresets", &rec->max_presets);
  xpath_node_bool(node, x, "tt:HomeSupported", &rec->home_supported);
  rec->preset_tour_supported = xpath_node_exists(node, x, "tt:Extension/tt:SupportedPresetTour");
  // The preset tour details are read only when the SupportedPresetTour extension was found.
  if (rec->preset_tour_supported == 1) {
    xpath_node_int(node, x, "tt:Extension/tt:SupportedPresetTour/tt:MaximumNumberOfPresets",
                   &rec->preset_tour_max_presets);
    // The predicate selects a SupportedPresetTour with a PTZPresetTourOperation child whose text
    // is exactly Start; Stop and Pause follow the same way.
    rec->preset_tour_start = xpath_node_exists(
        node, x, "tt:Extension/tt:SupportedPresetTour[tt:PTZPresetTourOperation='Start']");
    rec->preset_tour_stop = xpath_node_exists(
        node, x, "tt:Extension/tt:SupportedPresetTour[tt:PTZPresetTourOperation='Stop']");
    rec->preset_tour_pause = xpath_node_exists(
        node, x, "tt:Extension/tt:SupportedPresetTour[tt:PTZPresetTourOperation='Pause']");
  }
}

// Linear search of the stored node tokens, capped at the array bound; with duplicate tokens the
// first one wins, and -1 means no match.
int find_node(const onvif_devctx* ctx, const char* token) {
  int count = std::min(ctx->ptz_node_count, ONVIF_MAX_PTZ_NODES);
  for (int j = 0; j < count; ++j)
    if (std::strcmp(ctx->ptz_nodes[j].token, token) == 0) return j;
  return -1;
}

// The defaults a configuration gives its node.
void read_configuration_defaults(onvif_ptz_node* rec, xmlNodePtr node, xmlXPathContextPtr x) {
  static const char* const kDefaultSpaces[6] = {
      "tt:DefaultAbsolutePantTiltPositionSpace", "tt:DefaultAbsoluteZoomPositionSpace",
      "tt:DefaultRelativePanTiltTranslationSpace", "tt:DefaultRelativeZoomTranslationSpace",
      "tt:DefaultContinuousPanTiltVelocitySpace", "tt:DefaultContinuousZoomVelocitySpace"};
  // Each default element found sets present on the matching space and never clears it.
  for (int i = 0; i < 6; ++i)
    if (xpath_node_has_nodes(node, x, kDefaultSpaces[i]))
      (rec->*onvif_ptz_space_table[i].field).present = 1;
  // The default speeds are read only when their space attribute exists.
  if (xpath_node_has_nodes(node, x, "tt:DefaultPTZSpeed/tt:PanTilt/@space")) {
    xpath_node_float(node, x, "tt:DefaultPTZSpeed/tt:PanTilt/@x", &rec->default_pantilt_speed_x);
    xpath_node_float(node, x, "tt:DefaultPTZSpeed/tt:PanTilt/@y", &rec->default_pantilt_speed_y);
  }
  if (xpath_node_has_nodes(node, x, "tt:DefaultPTZSpeed/tt:Zoom/@space"))
    xpath_node_float(node, x, "tt:DefaultPTZSpeed/tt:Zoom/@x", &rec->default_zoom_speed);
  // Timeout text longer than this buffer allows is not converted, provided the copy then returns
  // non-zero.
  char timeout[32];
  if (xpath_node_has_nodes(node, x, "tt:DefaultPTZTimeout") &&
      xpath_node_copy_string(node, x, "tt:DefaultPTZTimeout", timeout, sizeof(timeout)) == 0)
    rec->default_ptz_timeout = duration_to_seconds(timeout);
}

}  // namespace

// The Y pair always defaults to -1..1, whatever zero_one is.
void onvif_ptz_range_defaults(onvif_ptz_space* space, const onvif_ptz_space_info& info) {
  default_pair(&space->x_min, &space->x_max, info.zero_one);
  if (info.two_dimensional) default_pair(&space->y_min, &space->y_max, false);
}

int onvif_read_GetNodes(onvif_devctx* ctx, xmlXPathContextPtr x) {
  XPathResult nodes(xpath_eval(x, "//tptz:GetNodesResponse/tptz:PTZNode"));
  if (!nodes) return -1;
  int count = std::min(xpath_node_count(nodes.get()), ONVIF_MAX_PTZ_NODES);
  ctx->ptz_node_count = count;
  // Records are rewritten from index 0; records past the new count keep their old data.
  for (int i = 0; i < count; ++i) read_node(&ctx->ptz_nodes[i], xpath_node_at(nodes.get(), i), x);
  return 0;
}

// Configurations are matched to nodes by token among the stored node records, so GetNodes must
// have been read first. Otherwise no configuration finds its node.
int onvif_read_GetConfigurations(onvif_devctx* ctx, xmlXPathContextPtr x) {
  XPathResult configs(xpath_eval(x, "//tptz:GetConfigurationsResponse/tptz:PTZConfiguration"));
  if (!configs) return -1;
  int count = std::min(xpath_node_count(configs.get()), ONVIF_MAX_PTZ_CONFIGS);
  ctx->ptz_config_count = count;
  for (int i = 0; i < count; ++i) {
    xmlNodePtr node = xpath_node_at(configs.get(), i);
    onvif_ptz_config* cfg = &ctx->ptz_configs[i];
    xpath_node_copy_string(node, x, "@token", cfg->token, sizeof(cfg->token));
    char node_token[ONVIF_TOKEN_SIZE];
    if (xpath_node_copy_string(node, x, "tt:NodeToken", node_token, sizeof(node_token)) != 0)
      continue;
    int j = find_node(ctx, node_token);
    if (j < 0) continue;  // keeps its node index; no node changes
    cfg->node_index = j;
    // When several configurations name the same node, each applies its defaults in turn, so later
    // ones overwrite earlier values.
    read_configuration_defaults(&ctx->ptz_nodes[j], node, x);
  }
  return 0;
}

int onvif_read_GetConfigurationOptions(onvif_devctx* ctx, xmlXPathContextPtr x) {
  char token[ONVIF_TOKEN_SIZE];
  // pending_arg holds the zero-padded token that zronvif_dm_GetConfigurationOptions_async stored
  // before sending.
  onvif_copy_field(token, sizeof(token), reinterpret_cast<const char*>(ctx->pending_arg));
  int count = std::min(ctx->ptz_config_count, ONVIF_MAX_PTZ_CONFIGS);
  int k = 0;
  while (k < count && std::strcmp(ctx->ptz_configs[k].token, token) != 0) ++k;
  if (k == count) return -1;
  int n = ctx->ptz_configs[k].node_index;
  // The node index is checked against the current node count and the array bound before the record
  // is used.
  if (n < 0 || n >= ctx->ptz_node_count || n >= ONVIF_MAX_PTZ_NODES) return -1;
  onvif_ptz_node* rec = &ctx->ptz_nodes[n];

  for (const onvif_ptz_space_info& info : onvif_ptz_space_table) {
    onvif_ptz_space* s = &(rec->*info.field);
    // Only spaces already marked present get ranges from the options reply.
    if (s->present != 1) continue;
    // With a null node, the absolute path is searched from the document root instead of from one
    // element.
    read_ranges(nullptr, x, std::string("//tt:") + info.name, info, s);
    // Values such as "NaN" or "INF" take the default range's ends.
    finite_or(&s->x_min, info.zero_one ? 0.0f : -1.0f);
    finite_or(&s->x_max, 1.0f);
    if (info.two_dimensional) {
      finite_or(&s->y_min, -1.0f);
      finite_or(&s->y_max, 1.0f);
    }
  }
  char text[32];
  // Each timeout end is updated only when its text copied into the 32-byte buffer.
  if (xpath_copy_string(x, "//tt:PTZTimeout/tt:Min", text, sizeof(text)) == 0)
    rec->ptz_timeout_min = duration_to_seconds(text);
  if (xpath_copy_string(x, "//tt:PTZTimeout/tt:Max", text, sizeof(text)) == 0)
    rec->ptz_timeout_max = duration_to_seconds(text);
  return 0;
}

int onvif_parse_GetNodes(onvif_devctx* ctx) {
  // Each parser hands its event code to the shared reply frame.
  return onvif_reply_frame(ctx, ZR_EV_PTZ_GET_NODES);
}

int onvif_parse_GetConfigurations(onvif_devctx* ctx) {
  return onvif_reply_frame(ctx, ZR_EV_PTZ_GET_CONFIGURATIONS);
}

int onvif_parse_GetConfigurationOptions(onvif_devctx* ctx) {
  return onvif_reply_frame(ctx, ZR_EV_PTZ_GET_CONFIGURATION_OPTIONS);
}
