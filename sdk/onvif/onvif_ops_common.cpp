/*
 * Wraps request building and sending for the operations, and finds a record by token in an array
 * of records laid out a fixed stride apart.
 */
#include "sdk/onvif/onvif_ops_common.h"

#include <cstring>
#include <memory>

#include "sdk/onvif/soap.h"

int onvif_ops_build(onvif_devctx* ctx, char* text, size_t size, const char* prefixes, bool secure,
                    const char* body) {
  return soap_build_request(text, size, prefixes, secure, ctx->user, ctx->password, body);
}

int onvif_ops_send(onvif_devctx* ctx, const char* address, onvif_ops_builder build,
                   onvif_reply_parser parser) {
  // Zero-filled, and freed on every return path.
  std::unique_ptr<char[]> text(new (std::nothrow) char[SOAP_REQUEST_SIZE]());
  if (!text) return -1;
  if (build(ctx, text.get(), SOAP_REQUEST_SIZE) < 0) return -1;
  return onvif_send_async(ctx, address, text.get(), parser);
}

int onvif_ops_find_token(const char* first, size_t stride, int count, const char* token) {
  if (!token || !*token) return -1;
  for (int i = 0; i < count; ++i) {
    // With stride sizeof(Record), record 2's token is read at first + 2 * stride.
    const char* candidate = first + static_cast<size_t>(i) * stride;
    if (std::strcmp(candidate, token) == 0) return i;
  }
  return -1;
}
