// The table of the configuration sequence's operations.
#include "sdk/onvif/onvif_operation.h"

#include "sdk/onvif/onvif_getters.h"
#include "sdk/onvif/onvif_ops.h"
#include "sdk/onvif/onvif_ptz.h"

namespace {

// Adapters to the table's uniform shapes. Operations without an argument
// ignore it.
template <int (*Build)(onvif_devctx*, char*, size_t)>
int build_plain(onvif_devctx* ctx, const char*, char* text, size_t size) {
  // Fits builders that take no token to the table's four-argument build shape; the token is
  // dropped.
  return Build(ctx, text, size);
}

// Fits wrappers that take only the context to the table's send shape; both integer arguments are
// ignored.
template <int (*Send)(onvif_devctx*)>
int send_plain(onvif_devctx* ctx, int, int) {
  return Send(ctx);
}

// Passes the profile token through to the GetStreamUri builder.
int build_stream_uri(onvif_devctx* ctx, const char* token, char* text, size_t size) {
  return onvif_build_GetStreamUri(ctx, token, text, size);
}

// Passes the configuration token through to the GetConfigurationOptions builder.
int build_options(onvif_devctx* ctx, const char* token, char* text, size_t size) {
  return onvif_build_GetConfigurationOptions(ctx, token, text, size);
}

// The device layer's channel and stream are forwarded unchanged; the wrapper does its own range
// check.
int send_stream_uri(onvif_devctx* ctx, int channel, int stream) {
  return zronvif_dm_GetStreamUri_async(ctx, channel, stream);
}

// The options of PTZ configuration `index`, asked by its token.
int send_options(onvif_devctx* ctx, int index, int) {
  char token[ONVIF_TOKEN_SIZE] = {};
  // A failed token lookup, from an out-of-range index or a context that is not live, returns -1
  // before anything is sent. The table reads that result as not sent.
  if (onvif_get_ptz_config_token(ctx, index, token, sizeof(token)) != 0) return -1;
  return zronvif_dm_GetConfigurationOptions_async(ctx, token);
}

using Next = OnvifNext;
using Svc = OnvifService;
constexpr OnvifOnFailure kRetry = OnvifOnFailure::kRetry;
constexpr OnvifOnFailure kSkip = OnvifOnFailure::kSkipToProfiles;

// The rows are in sequence order. Each row gives code, name, service, builder, response element,
// reader, sender, next rule, next code, and the reactions to a server error and to any other
// failure. next is 0 where the rule computes the successor itself. For example, a successful
// GetServices follows kFixed to GetServiceCapabilities, and GetAudioEncoderConfigurations goes to
// GetNodes only when PTZ exists. Audio rows skip to GetProfiles on a server fault, PTZ rows skip
// on other failures, and all other reactions retry.
const onvif_operation kOperations[] = {
    {ZR_EV_GET_SERVICES, "GetServices", Svc::kDevice, build_plain<onvif_build_GetServices>,
     "//tds:GetServicesResponse", onvif_read_GetServices,
     send_plain<zronvif_dm_GetServices_async>, Next::kFixed, ZR_EV_GET_SERVICE_CAPABILITIES,
     kRetry, kRetry},
    {ZR_EV_GET_SERVICE_CAPABILITIES, "GetServiceCapabilities", Svc::kDevice,
     build_plain<onvif_build_GetServiceCapabilities>, "//tds:GetServiceCapabilitiesResponse",
     onvif_read_GetServiceCapabilities, send_plain<zronvif_dm_GetServiceCapabilities_async>,
     Next::kFixed, ZR_EV_GET_CAPABILITIES, kRetry, kRetry},
    {ZR_EV_GET_CAPABILITIES, "GetCapabilities", Svc::kDevice,
     build_plain<onvif_build_GetCapabilities>, "//tds:GetCapabilitiesResponse",
     onvif_read_GetCapabilities, send_plain<zronvif_dm_GetCapabilities_async>, Next::kFixed,
     ZR_EV_GET_VIDEO_SOURCES, kRetry, kRetry},
    {ZR_EV_GET_VIDEO_SOURCES, "GetVideoSources", Svc::kMedia,
     build_plain<onvif_build_GetVideoSources>, "//trt:GetVideoSourcesResponse",
     onvif_read_GetVideoSources, send_plain<zronvif_dm_GetVideoSources_async>, Next::kFixed,
     ZR_EV_GET_VIDEO_ENCODER_CONFIGURATIONS, kRetry, kRetry},
    {ZR_EV_GET_VIDEO_ENCODER_CONFIGURATIONS, "GetVideoEncoderConfigurations", Svc::kMedia,
     build_plain<onvif_build_GetVideoEncoderConfigurations>,
     "//trt:GetVideoEncoderConfigurationsResponse", onvif_read_GetVideoEncoderConfigurations,
     send_plain<zronvif_dm_GetVideoEncoderConfigurations_async>, Next::kFixed,
     ZR_EV_GET_VIDEO_SOURCE_CONFIGURATIONS, kRetry, kRetry},
    {ZR_EV_GET_VIDEO_SOURCE_CONFIGURATIONS, "GetVideoSourceConfigurations", Svc::kMedia,
     build_plain<onvif_build_GetVideoSourceConfigurations>,
     "//trt:GetVideoSourceConfigurationsResponse", onvif_read_GetVideoSourceConfigurations,
     send_plain<zronvif_dm_GetVideoSourceConfigurations_async>, Next::kFixed,
     ZR_EV_GET_AUDIO_SOURCES, kRetry, kRetry},
    // A device without audio answers the audio operations with a server
    // fault: the audio part is skipped then.
    {ZR_EV_GET_AUDIO_SOURCES, "GetAudioSources", Svc::kMedia,
     build_plain<onvif_build_GetAudioSources>, "//trt:GetAudioSourcesResponse",
     onvif_read_GetAudioSources, send_plain<zronvif_dm_GetAudioSources_async>, Next::kFixed,
     ZR_EV_GET_AUDIO_ENCODER_CONFIGURATIONS, kSkip, kRetry},
    {ZR_EV_GET_AUDIO_ENCODER_CONFIGURATIONS, "GetAudioEncoderConfigurations", Svc::kMedia,
     build_plain<onvif_build_GetAudioEncoderConfigurations>,
     "//trt:GetAudioEncoderConfigurationsResponse", onvif_read_GetAudioEncoderConfigurations,
     send_plain<zronvif_dm_GetAudioEncoderConfigurations_async>, Next::kPtzOrProfiles,
     ZR_EV_PTZ_GET_NODES, kSkip, kRetry},
    {ZR_EV_PTZ_GET_NODES, "GetNodes", Svc::kPtz, build_plain<onvif_build_GetNodes>,
     "//tptz:GetNodesResponse", onvif_read_GetNodes, send_plain<zronvif_dm_GetNodes_async>,
     Next::kFixed, ZR_EV_PTZ_GET_CONFIGURATIONS, kRetry, kSkip},
    {ZR_EV_PTZ_GET_CONFIGURATIONS, "GetConfigurations", Svc::kPtz,
     build_plain<onvif_build_GetConfigurations>, "//tptz:GetConfigurationsResponse",
     onvif_read_GetConfigurations, send_plain<zronvif_dm_GetConfigurations_async>,
     Next::kFirstPtzConfig, 0, kRetry, kSkip},
    {ZR_EV_PTZ_GET_CONFIGURATION_OPTIONS, "GetConfigurationOptions", Svc::kPtz, build_options,
     "//tptz:GetConfigurationOptionsResponse", onvif_read_GetConfigurationOptions, send_options,
     Next::kNextPtzConfig, 0, kRetry, kSkip},
    {ZR_EV_GET_PROFILES, "GetProfiles", Svc::kMedia, build_plain<onvif_build_GetProfiles>,
     "//trt:GetProfilesResponse", onvif_read_GetProfiles, send_plain<zronvif_dm_GetProfiles_async>,
     Next::kFirstStream, 0, kRetry, kRetry},
    {ZR_EV_GET_STREAM_URI, "GetStreamUri", Svc::kMedia, build_stream_uri,
     "//trt:GetStreamUriResponse", onvif_read_GetStreamUri, send_stream_uri, Next::kNextStream, 0,
     kRetry, kRetry},
};

}  // namespace

// The count comes from the array's size, so adding a row changes it with no other edit. A null
// count is allowed.
const onvif_operation* onvif_operations(size_t* count) {
  if (count) *count = sizeof(kOperations) / sizeof(kOperations[0]);
  return kOperations;
}

// A linear scan in which the first row with the code wins, so each code must appear only once. A
// code outside the sequence gives null.
const onvif_operation* onvif_operation_find(int code) {
  for (const onvif_operation& op : kOperations)
    if (op.code == code) return &op;
  return nullptr;
}
