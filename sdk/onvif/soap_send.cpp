// Sending requests through a device context's clients.
#include <cstring>

#include "sdk/net/http_async.h"
#include "sdk/net/httpcli.h"
#include "sdk/onvif/onvif_devctx.h"
#include "sdk/onvif/soap.h"

// Returns -1 on any null argument; otherwise it hands back whatever the async client's post
// returns, without folding it into 0 or -1. The body length comes from strlen, so the SOAP text
// must be NUL-terminated.
int send_request_async(onvif_devctx* ctx, const char* address, const char* soap) {
  if (!ctx || !ctx->async_client || !address || !soap) return -1;
  return onvif_httpcli_post_soap_async(ctx->async_client, address, soap,
                                       static_cast<int>(std::strlen(soap)));
}

// Blocking counterpart of send_request_async: any nonzero result from the sync client becomes -1,
// so callers only ever see 0 or -1.
int onvif_post_soap(onvif_devctx* ctx, const char* address, const char* soap) {
  if (!ctx || !ctx->sync_client || !address || !soap) return -1;
  return onvif_httpcli_post_soap(ctx->sync_client, address, soap,
                                 static_cast<int>(std::strlen(soap))) == 0
             ? 0
             : -1;
}

int onvif_send_async(onvif_devctx* ctx, const char* address, const char* soap,
                     onvif_reply_parser parser) {
  if (!ctx) return -1;
  // Only a null ctx is refused here. With a null address or body, the parser is still stored and
  // the client still registered before send_request_async returns -1.
  ctx->reply_parser = parser;
  // When the layer is not running the post below answers -4612.
  http_async_register(ctx, ctx->async_client);
  return send_request_async(ctx, address, soap);
}
