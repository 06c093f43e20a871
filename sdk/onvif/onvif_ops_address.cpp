// Service addresses are asked at the host and port the device was reached
// at: devices behind NAT or port forwarding report their inside address.
#include <cstdio>

#include "sdk/net/httpcli.h"
#include "sdk/onvif/onvif_ops.h"

namespace {
constexpr int kSplitHostSize = 32;  // the reported host is only dropped, never used
}

int onvif_rewrite_service_address(const onvif_devctx* ctx, const char* address, char* out,
                                  size_t size) {
  if (!ctx || !address || !out || size == 0) return -1;
  char host[kSplitHostSize] = {};
  char path[ONVIF_ADDRESS_SIZE] = {};
  int port = 0;
  if (onvif_httpcli_split_url(address, host, sizeof host, &port, path, sizeof path) != 0) return -1;
  char rewritten[ONVIF_ADDRESS_SIZE];
  int n = std::snprintf(rewritten, sizeof rewritten, "http://%s:%d%s", ctx->host,
                        static_cast<int>(ctx->port), path);
  // An address that does not fit is refused whole: a cut one would name
  // another path.
  if (n < 0 || static_cast<size_t>(n) >= sizeof rewritten || static_cast<size_t>(n) >= size) {
    return -1;
  }
  onvif_copy_field(out, size, rewritten);
  return 0;
}
