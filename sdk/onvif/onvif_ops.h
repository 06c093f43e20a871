#pragma once
// ONVIF device and media operations: the three device-service operations
// that learn the service addresses and capabilities, and the seven media
// operations that learn sources, configurations, profiles and stream URIs.
// Each is asynchronous: the wrapper sends, the parser runs on the completion
// dispatcher, fills the context and posts the operation's code as an event.
#include <cstddef>

#include "ZROnvif.h"
#include "sdk/onvif/onvif_devctx.h"
#include "sdk/onvif/xpath.h"

// An operation is known by the code of the event its handled reply posts
// (ZR_EV_GET_SERVICES ... ZR_EV_GET_STREAM_URI).

// Locked wrappers: 0 sent, -1 context not live or URL refused (GetStreamUri
// also for channel or stream out of range), -4612 connect or send failed.
int zronvif_dm_GetServices_async(onvif_devctx* ctx);
int zronvif_dm_GetServiceCapabilities_async(onvif_devctx* ctx);
int zronvif_dm_GetCapabilities_async(onvif_devctx* ctx);
int zronvif_dm_GetVideoSources_async(onvif_devctx* ctx);
int zronvif_dm_GetVideoEncoderConfigurations_async(onvif_devctx* ctx);
int zronvif_dm_GetVideoSourceConfigurations_async(onvif_devctx* ctx);
int zronvif_dm_GetAudioSources_async(onvif_devctx* ctx);
int zronvif_dm_GetAudioEncoderConfigurations_async(onvif_devctx* ctx);
int zronvif_dm_GetProfiles_async(onvif_devctx* ctx);
int zronvif_dm_GetStreamUri_async(onvif_devctx* ctx, int channel, int stream);

// Senders (registry lock held by the caller): build, set the parser, send.
int onvif_send_GetServices(onvif_devctx* ctx);
int onvif_send_GetServiceCapabilities(onvif_devctx* ctx);
int onvif_send_GetCapabilities(onvif_devctx* ctx);
int onvif_send_GetVideoSources(onvif_devctx* ctx);
int onvif_send_GetVideoEncoderConfigurations(onvif_devctx* ctx);
int onvif_send_GetVideoSourceConfigurations(onvif_devctx* ctx);
int onvif_send_GetAudioSources(onvif_devctx* ctx);
int onvif_send_GetAudioEncoderConfigurations(onvif_devctx* ctx);
int onvif_send_GetProfiles(onvif_devctx* ctx);
int onvif_send_GetStreamUri(onvif_devctx* ctx, int channel, int stream);

// Request builders (into a zero-filled buffer of SOAP_REQUEST_SIZE): the
// length, or -1 when it does not fit.
int onvif_build_GetServices(onvif_devctx* ctx, char* text, size_t size);
int onvif_build_GetServiceCapabilities(onvif_devctx* ctx, char* text, size_t size);
int onvif_build_GetCapabilities(onvif_devctx* ctx, char* text, size_t size);
int onvif_build_GetVideoSources(onvif_devctx* ctx, char* text, size_t size);
int onvif_build_GetVideoEncoderConfigurations(onvif_devctx* ctx, char* text, size_t size);
int onvif_build_GetVideoSourceConfigurations(onvif_devctx* ctx, char* text, size_t size);
int onvif_build_GetAudioSources(onvif_devctx* ctx, char* text, size_t size);
int onvif_build_GetAudioEncoderConfigurations(onvif_devctx* ctx, char* text, size_t size);
int onvif_build_GetProfiles(onvif_devctx* ctx, char* text, size_t size);
int onvif_build_GetStreamUri(onvif_devctx* ctx, const char* profile_token, char* text, size_t size);

// Reply parsers, run by the dispatcher with the registry lock held: the frame
// of onvif_reply.h around the reader. 0 when the data was read, else -1.
int onvif_parse_GetServices(onvif_devctx* ctx);
int onvif_parse_GetServiceCapabilities(onvif_devctx* ctx);
int onvif_parse_GetCapabilities(onvif_devctx* ctx);
int onvif_parse_GetVideoSources(onvif_devctx* ctx);
int onvif_parse_GetVideoEncoderConfigurations(onvif_devctx* ctx);
int onvif_parse_GetVideoSourceConfigurations(onvif_devctx* ctx);
int onvif_parse_GetAudioSources(onvif_devctx* ctx);
int onvif_parse_GetAudioEncoderConfigurations(onvif_devctx* ctx);
int onvif_parse_GetProfiles(onvif_devctx* ctx);
int onvif_parse_GetStreamUri(onvif_devctx* ctx);

// Readers: one operation's data from a parsed reply into the context.
int onvif_read_GetServices(onvif_devctx* ctx, xmlXPathContextPtr xpath);
int onvif_read_GetServiceCapabilities(onvif_devctx* ctx, xmlXPathContextPtr xpath);
int onvif_read_GetCapabilities(onvif_devctx* ctx, xmlXPathContextPtr xpath);
int onvif_read_GetVideoSources(onvif_devctx* ctx, xmlXPathContextPtr xpath);
int onvif_read_GetVideoEncoderConfigurations(onvif_devctx* ctx, xmlXPathContextPtr xpath);
int onvif_read_GetVideoSourceConfigurations(onvif_devctx* ctx, xmlXPathContextPtr xpath);
int onvif_read_GetAudioSources(onvif_devctx* ctx, xmlXPathContextPtr xpath);
int onvif_read_GetAudioEncoderConfigurations(onvif_devctx* ctx, xmlXPathContextPtr xpath);
int onvif_read_GetProfiles(onvif_devctx* ctx, xmlXPathContextPtr xpath);
// Writes the URI of the (channel, stream) kept in the pending request argument.
int onvif_read_GetStreamUri(onvif_devctx* ctx, xmlXPathContextPtr xpath);

// A service address as the device reports it, rewritten to the host and port
// the device was reached at: "http://<ctx host>:<ctx port><path of address>".
// 0 and `out` filled; -1 (out untouched) when the address is no http URL, its
// host does not fit 32 bytes, or the result does not fit `size`.
int onvif_rewrite_service_address(const onvif_devctx* ctx, const char* address, char* out,
                                  size_t size);
