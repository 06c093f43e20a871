#pragma once
// Helpers shared by the device and media operations.
#include <cstddef>

#include "sdk/onvif/onvif_devctx.h"

// A request builder as the operations have it.
using onvif_ops_builder = int (*)(onvif_devctx* ctx, char* text, size_t size);

// The envelope for one operation: `prefixes` as soap_build_request takes
// them; `secure` adds the context's UsernameToken. The length or -1.
int onvif_ops_build(onvif_devctx* ctx, char* text, size_t size, const char* prefixes, bool secure,
                    const char* body);

// Builds with `build` into a zero-filled request buffer and sends it to
// `address` with `parser` set: the result of onvif_send_async, or -1 when the
// request could not be built.
int onvif_ops_send(onvif_devctx* ctx, const char* address, onvif_ops_builder build,
                   onvif_reply_parser parser);

// The position of `token` among `count` records whose token field is at
// `stride` bytes from each other, starting at `first`; -1 when absent or
// `token` is empty.
int onvif_ops_find_token(const char* first, size_t stride, int count, const char* token);

template <typename Record>
int onvif_ops_find_token(const Record* records, int count, const char* token) {
  return onvif_ops_find_token(records[0].token, sizeof(Record), count, token);
}
