// Reply parsing into the device context: the first byte picks the reader,
// the rest is the reply body. The context keeps what earlier inputs left,
// as a device's context does across replies.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sdk/onvif/onvif_devctx.h"
#include "sdk/onvif/onvif_ptz.h"
#include "sdk/onvif/onvif_reply.h"

namespace {

onvif_devctx* context() {
  static onvif_devctx* ctx = onvif_devctx_create("127.0.0.1", 80, "u", "p", "");
  return ctx;
}

const onvif_reply_reader kReaders[] = {
    onvif_read_GetNodes,
    onvif_read_GetConfigurations,
    onvif_read_GetConfigurationOptions,
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The helpers print "No result" for every missing node.
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  onvif_devctx* ctx = context();
  if (!ctx || size < 2) return 0;
  size_t count = sizeof(kReaders) / sizeof(kReaders[0]);
  onvif_reply_reader read = kReaders[data[0] % count];
  if (read == onvif_read_GetConfigurationOptions && ctx->ptz_config_count > 0) {
    // Ask for the options of a configuration the context knows.
    std::memset(ctx->pending_arg, 0, sizeof(ctx->pending_arg));
    int k = data[1] % ctx->ptz_config_count;
    std::memcpy(ctx->pending_arg, ctx->ptz_configs[k].token, sizeof(ctx->ptz_configs[k].token));
  }
  onvif_read_body(ctx, reinterpret_cast<const char*>(data + 2), size - 2, read);
  return 0;
}
