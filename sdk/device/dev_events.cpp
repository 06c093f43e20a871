// Delivery of device events to the application.
#include "sdk/device/dev_events.h"

#include <mutex>

#include "sdk/device/dev_map.h"

namespace {
std::mutex callback_lock;
ZRCliCallback app_callback = nullptr;
void* app_user = nullptr;
}  // namespace

void ONVIF_EASY_SetCallback(ZRCliCallback callback, void* user) {
  std::lock_guard<std::mutex> hold(callback_lock);
  app_callback = callback;
  app_user = user;
}

void dev_get_callback(ZRCliCallback* callback, void** user) {
  std::lock_guard<std::mutex> hold(callback_lock);
  if (callback) *callback = app_callback;
  if (user) *user = app_user;
}

void dev_deliver(const dev_event& event) {
  // A device released meanwhile (perhaps by an earlier report) hears no more.
  if (!dev_map_holds(event.handle, event.serial)) return;
  ZRCliCallback callback = nullptr;
  dev_get_callback(&callback, nullptr);
  if (!callback) return;
  if (event.has_text)
    callback(event.user, event.handle, event.code, event.status, event.param, event.text.c_str(),
             static_cast<int>(event.text.size()));
  else
    callback(event.user, event.handle, event.code, event.status, event.param, nullptr, 0);
}

void dev_deliver_all(const std::vector<dev_event>& events) {
  for (const dev_event& e : events) dev_deliver(e);
}
