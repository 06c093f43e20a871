// The frame every reply parser shares.
#include "sdk/onvif/onvif_reply.h"

#include <algorithm>

#include "sdk/net/http_async.h"
#include "sdk/net/httpcli.h"
#include "sdk/onvif/onvif_devctx.h"
#include "sdk/onvif/onvif_manager.h"
#include "sdk/onvif/onvif_operation.h"

// -1 for a null context or reader, or an unparsable body; otherwise the reader's own result.
int onvif_read_body(onvif_devctx* ctx, const char* body, size_t length, onvif_reply_reader read) {
  if (!ctx || !read) return -1;
  XmlReply reply;
  if (reply.parse(body, length) != 0) return -1;
  return read(ctx, reply.xpath());
}

int onvif_read_answer(onvif_devctx* ctx, const onvif_operation& op, const char* body,
                      size_t length) {
  XmlReply reply;
  // A null context and a body that does not parse are both reported as unreadable.
  if (!ctx || reply.parse(body, length) != 0) return ONVIF_STATUS_UNREADABLE;
  // An empty SOAP body, or one that answers something else, carries nothing
  // the sequence could go on with.
  if (!xpath_node_has_nodes(nullptr, reply.xpath(), op.response)) return ONVIF_STATUS_UNREADABLE;
  const int rc = op.read(ctx, reply.xpath());
  // Of the reader's results only TOO_LONG is passed on; a -1 from the reader does not change the
  // verdict.
  if (rc == ONVIF_STATUS_TOO_LONG) return rc;
  // A malformed number met while reading turns the answer unreadable, even when the reader
  // succeeded.
  return reply.malformed_numbers() ? ONVIF_STATUS_UNREADABLE : 0;
}

int onvif_reply_frame(onvif_devctx* ctx, int code) {
  const onvif_operation* op = onvif_operation_find(code);
  onvif_httpcli* client = ctx->async_client;
  int status = client ? client->status : 0;
  int verdict = ONVIF_STATUS_UNREADABLE;
  // The body is read only when an operation is registered for the code, the client exists with a
  // body and a non-zero length, and the status is 200.
  if (op && client && client->body && client->content_length != 0 && status == 200) {
    // The length is capped at the bytes received: content_length 5000 with 3000 received parses
    // 3000.
    size_t length = std::min(client->content_length, client->received);
    verdict = onvif_read_answer(ctx, *op, client->body.get(), length);
  }
  // Non-200 statuses are posted as they are; a 200 whose reading failed is posted as -1 or -2.
  if (status == 200 && verdict != 0) status = verdict;
  onvif_evq_push(ctx, code, status, 0);
  // Unregistering and closing happen on every path, whatever the verdict.
  http_async_unregister(ctx);
  if (client) onvif_httpcli_close(client);  // one connection per request
  return verdict == 0 ? 0 : -1;
}
