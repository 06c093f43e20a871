// Reply parsing into the device context: the first byte picks the reader,
// the rest is the reply body. The context keeps what earlier inputs left,
// as a device's context does across replies.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sdk/onvif/onvif_devctx.h"
#include "sdk/onvif/onvif_operation.h"
#include "sdk/onvif/onvif_ptz.h"
#include "sdk/onvif/onvif_reply.h"

namespace {

onvif_devctx* context() {
  static onvif_devctx* ctx = onvif_devctx_create("127.0.0.1", 80, "u", "p", "");
  return ctx;
}

// The PTZ operations of the operation table.
std::vector<const onvif_operation*> PtzOps() {
  size_t count = 0;
  const onvif_operation* ops = onvif_operations(&count);
  std::vector<const onvif_operation*> out;
  for (size_t i = 0; i < count; ++i)
    if (ops[i].service == OnvifService::kPtz) out.push_back(&ops[i]);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  onvif_devctx* ctx = context();
  if (!ctx || size < 2) return 0;
  static const std::vector<const onvif_operation*> ops = PtzOps();
  const onvif_operation& op = *ops[data[0] % ops.size()];
  onvif_reply_reader read = op.read;
  if (op.code == ZR_EV_PTZ_GET_CONFIGURATION_OPTIONS && ctx->ptz_config_count > 0) {
    // Ask for the options of a configuration the context knows.
    std::memset(ctx->pending_arg, 0, sizeof(ctx->pending_arg));
    int k = data[1] % ctx->ptz_config_count;
    std::memcpy(ctx->pending_arg, ctx->ptz_configs[k].token, sizeof(ctx->ptz_configs[k].token));
  }
  onvif_read_body(ctx, reinterpret_cast<const char*>(data + 2), size - 2, read);
  onvif_read_answer(ctx, op, reinterpret_cast<const char*>(data + 2), size - 2);
  return 0;
}
