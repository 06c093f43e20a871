#pragma once
// The frame shared by every reply parser.
#include <cstddef>

#include "sdk/onvif/xpath.h"

struct onvif_devctx;

// Reads one operation's data from a parsed reply into the context: 0 when the
// data was read, -1 otherwise.
using onvif_reply_reader = int (*)(onvif_devctx* ctx, xmlXPathContextPtr xpath);

// Parses a body and runs the reader on it: the reader's result, or -1 when
// the body does not parse (the reader does not run then).
int onvif_read_body(onvif_devctx* ctx, const char* body, size_t length, onvif_reply_reader read);

// The whole frame, on the dispatcher with the registry lock held: reads the
// asynchronous client's reply when its status is 200 and it has a body; then
// in every case posts the event (ctx, code, the client's status), leaves the
// asynchronous table and closes the client. 0 when the data was read, else -1.
int onvif_reply_frame(onvif_devctx* ctx, int code, onvif_reply_reader read);
