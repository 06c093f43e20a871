/*
 * Turns each result callback into a record pushed onto one process-wide queue, copying any data so
 * the caller's buffer may be reused once the call returns.
 */
#include "cloud/cloud_result.h"

#include <cstring>

#include "platform/win32/never_destroyed.h"

cloud_queue<cloud_result>& cloud_result_queue() {
  static DestroyedUnlessInUse<cloud_queue<cloud_result>> queue;
  return *queue;
}

void cloud_result_callback(void*, intptr_t, int event, int status, int param, const void* data,
                           int length) {
  auto result = std::make_unique<cloud_result>();
  result->handle = 0;
  result->event = event;
  result->status = status;
  result->param = param;
  if (data && length > 0) {
    // One extra zero byte ends the copy as a C string.
    result->data.reset(new char[size_t(length) + 1]());
    std::memcpy(result->data.get(), data, size_t(length));
    result->length = length;
  }
  cloud_result_queue().push(std::move(result));
}
