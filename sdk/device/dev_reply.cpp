// The reply handler: applies each answer of the configuration sequence to the
// device's record, starts the next operation and reports to the application.
#include "sdk/device/dev_reply.h"

#include <cstdio>
#include <vector>

#include "sdk/device/dev_map.h"
#include "sdk/device/device.h"
#include "sdk/onvif/onvif_getters.h"
#include "sdk/onvif/onvif_ops.h"
#include "sdk/onvif/onvif_ptz.h"

namespace {

bool is_success(int status) { return status == 0 || (status >= 200 && status <= 207); }

bool is_sequence_op(int code) {
  switch (code) {
    case ONVIF_OP_GET_SERVICES:
    case ONVIF_OP_GET_SERVICE_CAPABILITIES:
    case ONVIF_OP_GET_CAPABILITIES:
    case ONVIF_OP_GET_VIDEO_SOURCES:
    case ONVIF_OP_GET_VIDEO_ENCODER_CONFIGURATIONS:
    case ONVIF_OP_GET_VIDEO_SOURCE_CONFIGURATIONS:
    case ONVIF_OP_GET_AUDIO_SOURCES:
    case ONVIF_OP_GET_AUDIO_ENCODER_CONFIGURATIONS:
    case ONVIF_OP_PTZ_GET_NODES:
    case ONVIF_OP_PTZ_GET_CONFIGURATIONS:
    case ONVIF_OP_PTZ_GET_CONFIGURATION_OPTIONS:
    case ONVIF_OP_GET_PROFILES:
    case ONVIF_OP_GET_STREAM_URI: return true;
    default: return false;
  }
}

bool is_ptz_op(int code) {
  return code == ONVIF_OP_PTZ_GET_NODES || code == ONVIF_OP_PTZ_GET_CONFIGURATIONS ||
         code == ONVIF_OP_PTZ_GET_CONFIGURATION_OPTIONS;
}

bool is_audio_op(int code) {
  return code == ONVIF_OP_GET_AUDIO_SOURCES || code == ONVIF_OP_GET_AUDIO_ENCODER_CONFIGURATIONS;
}

// What the handler needs from the device context, read before any change.
struct ContextView {
  int channel_count = -1;
  int stream_count[ONVIF_MAX_CHANNELS] = {};
  int ptz_config_count = -1;
  int has_ptz = 0;
  int uri_ok = -1;
  char uri[ONVIF_ADDRESS_SIZE] = {};

  int streams(int channel) const {
    return channel >= 0 && channel < channel_count && channel < ONVIF_MAX_CHANNELS
               ? stream_count[channel]
               : -1;
  }
};

ContextView read_context(onvif_devctx* ctx, int code, int channel, int stream) {
  ContextView v;
  if (code == ONVIF_OP_GET_PROFILES || code == ONVIF_OP_GET_STREAM_URI) {
    v.channel_count = onvif_get_channel_count(ctx);
    for (int i = 0; i < v.channel_count && i < ONVIF_MAX_CHANNELS; i++)
      v.stream_count[i] = onvif_get_stream_count(ctx, i);
    if (code == ONVIF_OP_GET_STREAM_URI)
      v.uri_ok = onvif_get_stream_uri(ctx, channel, stream, v.uri, sizeof(v.uri));
  }
  if (is_ptz_op(code)) v.ptz_config_count = onvif_get_ptz_config_count(ctx);
  if (code == ONVIF_OP_GET_AUDIO_ENCODER_CONFIGURATIONS) v.has_ptz = onvif_has_service(ctx, 2);
  return v;
}

void start(ZRHandle handle, int op) { dev_start_op(handle, op, nullptr, 0); }

void start2(ZRHandle handle, int op, int a, int b) {
  int arg[2] = {a, b};
  dev_start_op(handle, op, arg, sizeof(arg));
}

// The retry of an operation answered with a failure: resent once the
// request timer's remaining time has run out.
void set_retry(dev_connect* r, int code, int status) {
  r->current_op = code;
  r->last_error = status;
  r->request_state = DEV_REQ_WAIT_RESEND;
  r->result = -1;
  if (r->request_timer <= 0) r->request_timer = DEV_REQUEST_TIMEOUT_MS;
}

}  // namespace

void onvif_op_reply(void* user, ZRHandle handle, int code, int status, int param, const void*,
                    int) {
  dev_connect* guard = dev_map_acquire(handle);
  if (!guard) return;  // released meanwhile

  int channel = 0, stream = 0, op_in_flight = 0;
  uint64_t serial = 0;
  onvif_devctx* ctx = nullptr;
  {
    DevMapLock hold;
    channel = guard->op_arg[0];
    stream = guard->op_arg[1];
    op_in_flight = guard->current_op;
    serial = guard->serial;
    ctx = guard->ctx;
  }
  // Counts and addresses come through the registry's getters, one lock at a
  // time, before any field changes or report.
  ContextView view;
  if (op_in_flight == code && is_sequence_op(code)) view = read_context(ctx, code, channel, stream);

  std::vector<dev_event> events;
  int reported_status = status;
  std::string text;
  bool profiles_read = false, complete = false, refused = false, reachable = false;
  {
    DevMapLock hold;
    dev_connect* r = dev_lookup(handle);
    // Only the operation in flight moves the sequence; any other reply (a
    // PTZ move's answer during configuration) is just reported.
    if (r == guard && r->serial == serial && r->current_op == code && is_sequence_op(code)) {
      if (is_success(status)) {
        r->request_timer = DEV_REQUEST_TIMEOUT_MS;
        r->last_error = 0;
        r->request_state = DEV_REQ_ANSWERED;
        r->result = 1;
        switch (code) {
          case ONVIF_OP_GET_SERVICES:
            reachable = true;
            r->last_liveness = DEV_EV_REACHABLE;
            start(handle, ONVIF_OP_GET_SERVICE_CAPABILITIES);
            break;
          case ONVIF_OP_GET_SERVICE_CAPABILITIES: start(handle, ONVIF_OP_GET_CAPABILITIES); break;
          case ONVIF_OP_GET_CAPABILITIES: start(handle, ONVIF_OP_GET_VIDEO_SOURCES); break;
          case ONVIF_OP_GET_VIDEO_SOURCES:
            start(handle, ONVIF_OP_GET_VIDEO_ENCODER_CONFIGURATIONS);
            break;
          case ONVIF_OP_GET_VIDEO_ENCODER_CONFIGURATIONS:
            start(handle, ONVIF_OP_GET_VIDEO_SOURCE_CONFIGURATIONS);
            break;
          case ONVIF_OP_GET_VIDEO_SOURCE_CONFIGURATIONS:
            start(handle, ONVIF_OP_GET_AUDIO_SOURCES);
            break;
          case ONVIF_OP_GET_AUDIO_SOURCES:
            start(handle, ONVIF_OP_GET_AUDIO_ENCODER_CONFIGURATIONS);
            break;
          case ONVIF_OP_GET_AUDIO_ENCODER_CONFIGURATIONS:
            start(handle, view.has_ptz == 1 ? static_cast<int>(ONVIF_OP_PTZ_GET_NODES)
                                            : static_cast<int>(ONVIF_OP_GET_PROFILES));
            break;
          case ONVIF_OP_PTZ_GET_NODES: start(handle, ONVIF_OP_PTZ_GET_CONFIGURATIONS); break;
          case ONVIF_OP_PTZ_GET_CONFIGURATIONS:
            // Without any PTZ configuration there are no options to read.
            if (view.ptz_config_count > 0)
              start2(handle, ONVIF_OP_PTZ_GET_CONFIGURATION_OPTIONS, 0, 0);
            else
              start(handle, ONVIF_OP_GET_PROFILES);
            break;
          case ONVIF_OP_PTZ_GET_CONFIGURATION_OPTIONS: {
            int k = channel + 1;
            if (k < view.ptz_config_count)
              start2(handle, ONVIF_OP_PTZ_GET_CONFIGURATION_OPTIONS, k, 0);
            else
              start(handle, ONVIF_OP_GET_PROFILES);
            break;
          }
          case ONVIF_OP_GET_PROFILES:
            profiles_read = true;
            if (view.channel_count >= 1 && view.streams(0) >= 1)
              start2(handle, ONVIF_OP_GET_STREAM_URI, 0, 0);
            break;
          case ONVIF_OP_GET_STREAM_URI: {
            int i = channel, j = stream;
            if (view.streams(i) > j && j >= 0 && view.uri_ok == 0) {
              char line[16 + 16 + ONVIF_ADDRESS_SIZE];
              std::snprintf(line, sizeof(line), "%d|%d|%.255s", i, j, view.uri);
              text = line;
            }
            j = j + 1;
            while (i < view.channel_count && j >= view.streams(i)) {
              j = 0;
              i = i + 1;
            }
            start(handle, 0);
            if (i < view.channel_count && j < view.streams(i))
              start2(handle, ONVIF_OP_GET_STREAM_URI, i, j);
            else
              complete = true;
            break;
          }
        }
        if (complete) r->config_state = DEV_CONFIG_DONE;
      } else if (status == 400) {
        r->current_op = code;
        r->request_timer = DEV_REQUEST_TIMEOUT_MS;
        r->last_error = DEV_EV_REFUSED;
        r->request_state = DEV_REQ_ANSWERED;
        r->result = -1;
        refused = true;
      } else if (status >= 500 && status <= 507) {
        if (is_audio_op(code)) {
          start(handle, ONVIF_OP_GET_PROFILES);
        } else {
          set_retry(r, code, status);
          reported_status = -1;
          text = "retry cmd";
        }
      } else {
        if (is_ptz_op(code)) {
          start(handle, ONVIF_OP_GET_PROFILES);
        } else {
          set_retry(r, code, status);
          reported_status = -1;
          text = "retry cmd";
        }
      }
    }
  }
  dev_map_release_busy(guard);

  if (reachable)
    events.push_back({user, handle, serial, DEV_EV_REACHABLE, status, param, true, {}});
  if (refused) events.push_back({user, handle, serial, DEV_EV_REFUSED, 400, param, true, {}});
  events.push_back({user, handle, serial, code, reported_status, param, true, text});
  if (profiles_read)
    events.push_back({user, handle, serial, DEV_EV_PROFILES_READ, reported_status, param, false, {}});
  if (complete)
    events.push_back(
        {user, handle, serial, DEV_EV_CONFIG_COMPLETE, reported_status, param, false, {}});
  dev_deliver_all(events);
}
