#pragma once
// The reply handler: registered as each ONVIF device's callback, called by the
// ONVIF event thread with no lock held.
#include "ZROnvif.h"

void onvif_op_reply(void* user, ZRHandle handle, int code, int status, int param,
                    const void* data, int length);
