#pragma once
// The ONVIF layer: start and stop, the per-device callback table, the
// completion dispatcher and the ONVIF event queue with its event thread.
#include <cstdint>

#include "ZROnvif.h"

struct onvif_devctx;

// Once at library start / stop.
void onvif_manager_init();
void onvif_manager_uninit();

// Stores {callback, user} for a live context (replacing an old pair) and
// starts the event thread when it is not running. Nothing for a context that
// is not live. The callback's handle is `handle`, or the context's address
// when that is 0.
void onvif_register_device_callback(onvif_devctx* ctx, ZRCliCallback callback, void* user,
                                     ZRHandle handle = 0);
void onvif_unregister_device_callback(onvif_devctx* ctx);

// The ONVIF event queue. Records are (handle, code, status, parameter) and
// carry no data; the handle is kept whole (64 bits). Records pushed while no
// event thread runs are dropped.
int onvif_evq_init();
int onvif_evq_uninit();
void onvif_evq_push(onvif_devctx* ctx, int code, int status, int param);
void onvif_evq_wait();
void onvif_evq_signal();

// For tests: the dispatcher's body for one completed owner.
void onvif_async_dispatch(void* owner);
