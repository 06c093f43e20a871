// The frame every reply parser shares.
#include "sdk/onvif/onvif_reply.h"

#include <algorithm>

#include "sdk/net/http_async.h"
#include "sdk/net/httpcli.h"
#include "sdk/onvif/onvif_devctx.h"
#include "sdk/onvif/onvif_manager.h"

int onvif_read_body(onvif_devctx* ctx, const char* body, size_t length, onvif_reply_reader read) {
  if (!ctx || !read) return -1;
  XmlReply reply;
  if (reply.parse(body, length) != 0) return -1;
  return read(ctx, reply.xpath());
}

int onvif_reply_frame(onvif_devctx* ctx, int code, onvif_reply_reader read) {
  onvif_httpcli* client = ctx->async_client;
  int rc = -1;
  if (client && client->body && client->content_length != 0 && client->status == 200) {
    size_t length = std::min(client->content_length, client->received);
    rc = onvif_read_body(ctx, client->body.get(), length, read);
  }
  int status = client ? client->status : 0;
  onvif_evq_push(ctx, code, status, 0);
  http_async_unregister(ctx);
  if (client) onvif_httpcli_close(client);  // one connection per request
  return rc == 0 ? 0 : -1;
}
