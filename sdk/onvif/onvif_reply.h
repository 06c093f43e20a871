#pragma once
// The frame shared by every reply parser.
#include <cstddef>

#include "sdk/onvif/xpath.h"

struct onvif_devctx;
struct onvif_operation;

// Reads one operation's data from a parsed reply into the context: 0 when the
// data was read, -1 otherwise, ONVIF_STATUS_TOO_LONG when a field the device
// layer hands on did not fit (the field is left empty then).
using onvif_reply_reader = int (*)(onvif_devctx* ctx, xmlXPathContextPtr xpath);

// Statuses posted in place of 200 when the answer is of no use, so that the
// device layer takes its path for a failed operation.
constexpr int ONVIF_STATUS_UNREADABLE = -1;  // no reply element, not XML, or a number is no number
constexpr int ONVIF_STATUS_TOO_LONG = -2;    // the stream address does not fit its field

// Parses a body and runs the reader on it: the reader's result, or -1 when
// the body does not parse (the reader does not run then).
int onvif_read_body(onvif_devctx* ctx, const char* body, size_t length, onvif_reply_reader read);

// Parses a 200 answer's body and, when it holds the operation's reply
// element, runs the operation's reader on it. 0 when it was readable, else
// ONVIF_STATUS_UNREADABLE or ONVIF_STATUS_TOO_LONG.
int onvif_read_answer(onvif_devctx* ctx, const onvif_operation& op, const char* body,
                      size_t length);

// The whole frame, on the dispatcher with the registry lock held: reads the
// asynchronous client's reply when its status is 200; then in every case
// posts the event (ctx, code, the client's status, or the verdict above in
// place of a 200 that could not be read), leaves the asynchronous table and
// closes the client. 0 when the data was read, else -1.
int onvif_reply_frame(onvif_devctx* ctx, int code);
