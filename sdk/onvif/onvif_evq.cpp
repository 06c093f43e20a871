// The ONVIF event queue: records (handle, code, status, parameter).
#include <cstdint>
#include <cstring>

#include "sdk/onvif/onvif_events.h"
#include "sdk/onvif/onvif_manager.h"
#include "sdk/runtime/evq.h"

namespace {
evq onvif_queue;
}

int onvif_evq_init() { return onvif_queue.init(); }
int onvif_evq_uninit() { return onvif_queue.uninit(); }
void onvif_evq_wait() { onvif_queue.wait(); }
void onvif_evq_signal() { onvif_queue.signal(); }

void onvif_evq_push(onvif_devctx* ctx, int code, int status, int param) {
  // The handle is 64 bits wide: it takes two words, the parameter the payload.
  uint64_t handle = reinterpret_cast<uintptr_t>(ctx);
  uint8_t payload[4];
  std::memcpy(payload, &param, sizeof(payload));
  // The low 32 bits of the handle go in the first word and the high 32 bits in the second;
  // onvif_evq_take joins them back in that order, so the two functions must change together.
  onvif_queue.push(static_cast<uint32_t>(handle), static_cast<uint32_t>(handle >> 32),
                   static_cast<uint32_t>(code), static_cast<uint32_t>(status), payload,
                   sizeof(payload));
}

bool onvif_evq_take(onvif_event* out) {
  recbuf_hdr* record = onvif_queue.peek();
  if (!record) return false;
  uint64_t handle = static_cast<uint64_t>(record->w0) | (static_cast<uint64_t>(record->w1) << 32);
  out->ctx = reinterpret_cast<onvif_devctx*>(static_cast<uintptr_t>(handle));
  out->code = static_cast<int>(record->w2);
  out->status = static_cast<int>(record->w3);
  // A record whose payload is missing or shorter than four bytes still gives a defined parameter
  // of 0.
  out->param = 0;
  uint8_t* payload = onvif_queue.payload(record);
  if (payload && record->length >= sizeof(out->param))
    std::memcpy(&out->param, payload, sizeof(out->param));
  // The record is dropped only after its words and payload have been copied into out.
  onvif_queue.pop();
  return true;
}
