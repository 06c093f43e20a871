#pragma once
// One descriptor per asynchronous ONVIF operation of the configuration
// sequence: its code (also its event code), service, request builder, reply
// reader and what the sequence does next. The poll pass, the reply handler,
// the reply frame, the fuzz targets and the fixture tests all walk this one
// table.
#include <cstddef>

#include "sdk/onvif/onvif_devctx.h"
#include "sdk/onvif/onvif_reply.h"

enum class OnvifService { kDevice, kMedia, kPtz };

// How the configuration sequence goes on after a successful answer.
enum class OnvifNext {
  kFixed,              // `next`
  kPtzOrProfiles,      // `next` when the device has a PTZ service, else GetProfiles
  kFirstPtzConfig,     // the options of PTZ configuration 0, GetProfiles without one
  kNextPtzConfig,      // the options of the following configuration, then GetProfiles
  kFirstStream,        // event 80000, then the address of channel 0 stream 0 when there is one
  kNextStream,         // the address of the following (channel, stream), then event 80001
};

// What an answer with a failed status does to the sequence.
enum class OnvifOnFailure {
  kRetry,           // resent once the request timer has run out ("retry cmd")
  kSkipToProfiles,  // the part is skipped: GetProfiles follows at once
};

struct onvif_operation {
  int code;
  const char* name;
  OnvifService service;
  // The request into a zero-filled buffer of SOAP_REQUEST_SIZE; `token` is
  // the profile or configuration token for the two operations that take one.
  int (*build)(onvif_devctx* ctx, const char* token, char* text, size_t size);
  // The element every readable answer holds.
  const char* response;
  onvif_reply_reader read;
  // The locked asynchronous wrapper with the device layer's argument (the
  // PTZ configuration index, or channel and stream): 0 sent, negative not.
  int (*send)(onvif_devctx* ctx, int a, int b);
  OnvifNext next_rule;
  int next;  // for kFixed and kPtzOrProfiles
  OnvifOnFailure on_server_error;   // 500 to 507
  OnvifOnFailure on_other_failure;  // any other failed status
};

// The table, in sequence order.
const onvif_operation* onvif_operations(size_t* count);
// The descriptor of a code, or null for a code outside the sequence.
const onvif_operation* onvif_operation_find(int code);
