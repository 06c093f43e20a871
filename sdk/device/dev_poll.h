#pragma once
// One poll pass step for one device: probe, send, supervise.
#include <vector>

#include "ZROnvif.h"
#include "sdk/device/dev_connect.h"
#include "sdk/device/dev_events.h"

// With the table lock held; probe events are queued on `out`.
void onvif_op_tick(ZRHandle handle, dev_connect* record, std::vector<dev_event>* out);
// Sends the record's current operation through its asynchronous wrapper: the
// wrapper's result (negative when sending failed), or 1 when the operation
// has no send step.
int dev_send_current(dev_connect* record);
