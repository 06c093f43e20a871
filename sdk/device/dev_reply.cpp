// The reply handler: applies each answer of the configuration sequence to the
// device's record, starts the next operation and reports to the application.
// What follows each operation comes from the operation table.
#include "sdk/device/dev_reply.h"

#include <cstdio>
#include <vector>

#include "sdk/device/dev_map.h"
#include "sdk/device/device.h"
#include "sdk/onvif/onvif_getters.h"
#include "sdk/onvif/onvif_operation.h"
#include "sdk/onvif/onvif_ops.h"
#include "sdk/onvif/onvif_ptz.h"
#include "sdk/onvif/onvif_reply.h"

namespace {

bool is_success(int status) { return status == 0 || (status >= 200 && status <= 207); }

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

ContextView read_context(onvif_devctx* ctx, const onvif_operation& op, int channel, int stream) {
  ContextView v;
  switch (op.next_rule) {
    case OnvifNext::kFirstStream:
    case OnvifNext::kNextStream:
      v.channel_count = onvif_get_channel_count(ctx);
      for (int i = 0; i < v.channel_count && i < ONVIF_MAX_CHANNELS; i++)
        v.stream_count[i] = onvif_get_stream_count(ctx, i);
      if (op.next_rule == OnvifNext::kNextStream)
        v.uri_ok = onvif_get_stream_uri(ctx, channel, stream, v.uri, sizeof(v.uri));
      break;
    case OnvifNext::kFirstPtzConfig:
    case OnvifNext::kNextPtzConfig: v.ptz_config_count = onvif_get_ptz_config_count(ctx); break;
    case OnvifNext::kPtzOrProfiles: v.has_ptz = onvif_has_service(ctx, 2); break;
    case OnvifNext::kFixed: break;
  }
  return v;
}

void start(ZRHandle handle, int op) { dev_start_op(handle, op, nullptr, 0); }

void start2(ZRHandle handle, int op, int a, int b) {
  int arg[2] = {a, b};
  dev_start_op(handle, op, arg, sizeof(arg));
}

// The options of PTZ configuration k, or GetProfiles once there are no more.
void start_ptz_config(ZRHandle handle, int k, const ContextView& view) {
  if (k < view.ptz_config_count)
    start2(handle, ZR_EV_PTZ_GET_CONFIGURATION_OPTIONS, k, 0);
  else
    start(handle, ZR_EV_GET_PROFILES);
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

// What one answer leads to, beyond the operation's own event.
struct Outcome {
  int reported_status;
  std::string text;
  bool reachable = false;
  bool profiles_read = false;
  bool complete = false;
  bool refused = false;
};

// GetStreamUri answered: the text of this (channel, stream) when its address
// is known, then the following stream, or the end of the configuration.
void next_stream(ZRHandle handle, const ContextView& view, int i, int j, bool address_refused,
                 Outcome* out) {
  if (!address_refused && view.streams(i) > j && j >= 0 && view.uri_ok == 0) {
    char line[16 + 16 + ONVIF_ADDRESS_SIZE];
    std::snprintf(line, sizeof(line), "%d|%d|%.255s", i, j, view.uri);
    out->text = line;
  }
  j = j + 1;
  while (i < view.channel_count && j >= view.streams(i)) {
    j = 0;
    i = i + 1;
  }
  start(handle, 0);
  if (i < view.channel_count && j < view.streams(i))
    start2(handle, ZR_EV_GET_STREAM_URI, i, j);
  else
    out->complete = true;
}

void on_success(dev_connect* r, ZRHandle handle, const onvif_operation& op,
                const ContextView& view, Outcome* out) {
  r->request_timer = DEV_REQUEST_TIMEOUT_MS;
  r->last_error = 0;
  r->request_state = DEV_REQ_ANSWERED;
  r->result = 1;
  if (op.code == ZR_EV_GET_SERVICES) {
    out->reachable = true;
    r->last_liveness = ZR_EV_DEVICE_REACHABLE;
  }
  const int channel = r->op_arg[0], stream = r->op_arg[1];
  switch (op.next_rule) {
    case OnvifNext::kFixed: start(handle, op.next); break;
    case OnvifNext::kPtzOrProfiles:
      start(handle, view.has_ptz == 1 ? op.next : static_cast<int>(ZR_EV_GET_PROFILES));
      break;
    // Without any PTZ configuration there are no options to read.
    case OnvifNext::kFirstPtzConfig: start_ptz_config(handle, 0, view); break;
    case OnvifNext::kNextPtzConfig: start_ptz_config(handle, channel + 1, view); break;
    case OnvifNext::kFirstStream:
      out->profiles_read = true;
      if (view.channel_count >= 1 && view.streams(0) >= 1)
        start2(handle, ZR_EV_GET_STREAM_URI, 0, 0);
      break;
    case OnvifNext::kNextStream: next_stream(handle, view, channel, stream, false, out); break;
  }
  if (out->complete) r->config_state = DEV_CONFIG_DONE;
}

void on_failure(dev_connect* r, ZRHandle handle, const onvif_operation& op, int status,
                const ContextView& view, Outcome* out) {
  if (status == 400) {
    r->current_op = op.code;
    r->request_timer = DEV_REQUEST_TIMEOUT_MS;
    r->last_error = ZR_EV_HTTP_BAD_REQUEST;
    r->request_state = DEV_REQ_ANSWERED;
    r->result = -1;
    out->refused = true;
    return;
  }
  if (status == ONVIF_STATUS_TOO_LONG && op.next_rule == OnvifNext::kNextStream) {
    // An address that does not fit is no address: reported as a failure
    // without text, and the sequence goes on with the following stream
    // (asking again would give the same answer).
    out->reported_status = ONVIF_STATUS_UNREADABLE;
    r->request_state = DEV_REQ_ANSWERED;
    r->result = -1;
    next_stream(handle, view, r->op_arg[0], r->op_arg[1], true, out);
    if (out->complete) r->config_state = DEV_CONFIG_DONE;
    return;
  }
  const bool server_error = status >= 500 && status <= 507;
  const OnvifOnFailure rule = server_error ? op.on_server_error : op.on_other_failure;
  if (rule == OnvifOnFailure::kSkipToProfiles) {
    start(handle, ZR_EV_GET_PROFILES);  // the event keeps the status as answered
    return;
  }
  set_retry(r, op.code, status);
  out->reported_status = -1;
  out->text = "retry cmd";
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
  // Only operations of the sequence move it; any other reply (a PTZ move's
  // answer during configuration) is just reported.
  const onvif_operation* op = onvif_operation_find(code);
  // Counts and addresses come through the registry's getters, one lock at a
  // time, before any field changes or report.
  ContextView view;
  if (op && op_in_flight == code) view = read_context(ctx, *op, channel, stream);

  Outcome out;
  out.reported_status = status;
  {
    DevMapLock hold;
    dev_connect* r = dev_lookup(handle);
    // Only the operation in flight moves the sequence.
    if (op && r == guard && r->serial == serial && r->current_op == code) {
      if (is_success(status))
        on_success(r, handle, *op, view, &out);
      else
        on_failure(r, handle, *op, status, view, &out);
    }
  }
  dev_map_release_busy(guard);

  std::vector<dev_event> events;
  if (out.reachable)
    events.push_back({user, handle, serial, ZR_EV_DEVICE_REACHABLE, status, param, true, {}});
  if (out.refused)
    events.push_back({user, handle, serial, ZR_EV_HTTP_BAD_REQUEST, 400, param, true, {}});
  events.push_back({user, handle, serial, code, out.reported_status, param, true, out.text});
  if (out.profiles_read)
    events.push_back(
        {user, handle, serial, ZR_EV_PROFILES_READ, out.reported_status, param, false, {}});
  if (out.complete)
    events.push_back(
        {user, handle, serial, ZR_EV_CONFIG_COMPLETE, out.reported_status, param, false, {}});
  dev_deliver_all(events);
}
