#pragma once
// The ONVIF event records as the event thread takes them.
struct onvif_devctx;

struct onvif_event {
  onvif_devctx* ctx;
  int code;
  int status;
  int param;
};

// Copies the oldest record out and drops it; false when the queue is empty.
bool onvif_evq_take(onvif_event* out);
