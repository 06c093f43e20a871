#pragma once
// The device layer's callback into the application and the events it reports.
// Events are collected while a lock is held and delivered after it is released.
#include <cstdint>
#include <string>
#include <vector>

#include "ZROnvif.h"

struct dev_event {
  void* user;
  ZRHandle handle;
  uint64_t serial;  // of the record the event is about
  int code;
  int status;
  int param;
  bool has_text;  // false: no data, length 0
  std::string text;
};

// Calls the application's callback (read now) for each event whose device is
// still in the table. Never call with a device-layer lock held.
void dev_deliver(const dev_event& event);
void dev_deliver_all(const std::vector<dev_event>& events);
