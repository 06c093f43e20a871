// Delivery of device events to the application.
#include "sdk/device/dev_events.h"

#include "sdk/device/dev_map.h"
#include "sdk/runtime/app_callback.h"
#include "sdk/runtime/library_life.h"
#include "sdk/runtime/handle_values.h"

void dev_deliver(const dev_event& event) {
  // Nothing of a device before ZRCliCreateDevConnect has returned its handle.
  zr_handle_wait_announced(event.handle);
  // A device released meanwhile (perhaps by an earlier report) hears no more.
  if (!dev_map_holds(event.handle, event.serial)) return;
  const zr_app_callback_fn callback = zr_app_callback_get().fn;
  if (!callback) return;
  AppCallbackScope in_app;
  if (event.has_text)
    callback(event.user, event.handle, event.code, event.status, event.param, event.text.c_str(),
             static_cast<int>(event.text.size()));
  else
    callback(event.user, event.handle, event.code, event.status, event.param, nullptr, 0);
}

void dev_deliver_all(const std::vector<dev_event>& events) {
  for (const dev_event& e : events) dev_deliver(e);
}
