#pragma once
// Outcomes of cloud and LAN commands, queued for delivery to the application.
#include <cstdint>
#include <memory>

#include "cloud/cloud_queue.h"

struct cloud_result {
  intptr_t handle = 0;  // always 0 for cloud events
  int event = 0;
  int status = 0;
  int param = 0;
  std::unique_ptr<char[]> data;  // length + 1 bytes, zero-filled; null when empty
  int length = 0;
};

// The library-wide result queue (made before the cloud client, freed after it).
cloud_queue<cloud_result>& cloud_result_queue();

// The context's result callback: queues a result with a copy of the data.
void cloud_result_callback(void* context, intptr_t handle, int event, int status, int param,
                           const void* data, int length);
