#pragma once
// PTZ operations: GetNodes, GetConfigurations, GetConfigurationOptions
// (asynchronous, results in the context) and the synchronous moves.
#include "ZROnvif.h"
#include "sdk/onvif/onvif_devctx.h"
#include "sdk/onvif/xpath.h"

// 0 sent, -1 not live or URL refused, -4612 send failure; the result arrives
// as the ONVIF event with the operation's code.
int zronvif_dm_GetNodes_async(onvif_devctx* ctx);
int zronvif_dm_GetConfigurations_async(onvif_devctx* ctx);
int zronvif_dm_GetConfigurationOptions_async(onvif_devctx* ctx, const char* config_token);
// 0 when the device answered 200 with a body, else -1.
int zronvif_dm_ContinuousMove(onvif_devctx* ctx, int channel, int stream, double pan, double tilt,
                              double zoom, int timeout_seconds);
int zronvif_dm_Stop(onvif_devctx* ctx, int channel, int stream);

// Request builders (into a buffer of SOAP_REQUEST_SIZE): the length or -1.
int onvif_build_GetNodes(onvif_devctx* ctx, char* text, size_t size);
int onvif_build_GetConfigurations(onvif_devctx* ctx, char* text, size_t size);
int onvif_build_GetConfigurationOptions(onvif_devctx* ctx, const char* config_token, char* text,
                                        size_t size);
int onvif_build_ContinuousMove(onvif_devctx* ctx, const char* profile_token, double pan,
                               double tilt, double zoom, int timeout_seconds, char* text,
                               size_t size);
int onvif_build_Stop(onvif_devctx* ctx, const char* profile_token, char* text, size_t size);

// Reply parsers (the frame) and the readers of their data.
int onvif_parse_GetNodes(onvif_devctx* ctx);
int onvif_parse_GetConfigurations(onvif_devctx* ctx);
int onvif_parse_GetConfigurationOptions(onvif_devctx* ctx);
int onvif_read_GetNodes(onvif_devctx* ctx, xmlXPathContextPtr xpath);
int onvif_read_GetConfigurations(onvif_devctx* ctx, xmlXPathContextPtr xpath);
// Reads for the configuration whose token is the pending request argument.
int onvif_read_GetConfigurationOptions(onvif_devctx* ctx, xmlXPathContextPtr xpath);
